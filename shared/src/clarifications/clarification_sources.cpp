#include "shared/src/clarifications/clarification_sources.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/continuation_items.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace nubo::clarifications {

namespace {

constexpr std::size_t kSourceUploads = 8;
constexpr std::size_t kHandoffUploads = 16;
constexpr std::string_view kUploadPath = "/api/world/uploads/";

constexpr const char* kCallerUploads = R"sql(
SELECT id, mime, name FROM world_uploads
 WHERE id = ANY($1) AND uploaded_by = $2 AND org_id IS NOT DISTINCT FROM $3
)sql";

// An inbox item from the caller, in their organisation, concerning the request message ($5, when
// one is named): a channel mention of this channel message in its thread, or a private answer
// handed on with that same channel.
constexpr const char* kChannelSource = R"sql(
SELECT i.payload FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq
 WHERE i.id = $1 AND i.agent_id = $2 AND e.actor_user_id = $3 AND e.org_id IS NOT DISTINCT FROM $4
   AND COALESCE(i.payload->'task_id', 'null'::jsonb) = 'null'::jsonb
   AND ($5::text IS NULL OR i.payload->>'message_id' = $5)
   AND ((i.kind = 'channel.mention' AND world_uuid(i.payload->>'channel_id') = $6
         AND i.payload->>'message_id' = $7 AND COALESCE(i.payload->>'reply_to', i.payload->>'message_id') = $8)
     OR (i.kind = 'message' AND i.payload->'clarification_channel' = $9
         AND world_uuid(i.payload->>'clarification_continuation') IS NOT NULL
         AND jsonb_typeof(i.payload->'clarification_handoff'->'request') = 'string'
         AND jsonb_typeof(i.payload->'clarification_handoff'->'question') = 'string'
         AND jsonb_typeof(i.payload->'clarification_handoff'->'answer') = 'string'))
)sql";

constexpr const char* kInboxSource = R"sql(
SELECT i.payload FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq
 WHERE i.id = $1 AND i.agent_id = $2 AND i.kind IN ('message', 'task.assigned')
   AND e.actor_user_id = $3 AND e.org_id IS NOT DISTINCT FROM $4
   AND world_uuid(i.payload->>'task_id') IS NOT DISTINCT FROM $5
   AND ($6::text IS NULL OR i.payload->>'message_id' = $6)
)sql";

// The request message's announcement (with its inbox item, if any); in scope when the caller wrote
// it in their organisation about the quest, or when the item hands on an answer to its card.
constexpr const char* kMessageSource = R"sql(
SELECT e.payload AS event_payload, i.payload AS inbox_payload,
       (e.actor_user_id = $3 AND e.org_id IS NOT DISTINCT FROM $4 AND m.author_user_id = $3
        AND (i.id IS NULL OR (world_uuid(i.payload->>'task_id') IS NOT DISTINCT FROM $5
                              AND i.payload->>'message_id' = $1::text))
        AND ((e.task_id IS NOT DISTINCT FROM $5 AND world_uuid(m.meta->>'task_id') IS NOT DISTINCT FROM $5)
          OR (i.id IS NOT NULL AND world_uuid(i.payload->>'clarification_continuation') IS NOT NULL
              AND jsonb_typeof(i.payload->'clarification_handoff'->'request') = 'string'
              AND jsonb_typeof(i.payload->'clarification_handoff'->'question') = 'string'
              AND jsonb_typeof(i.payload->'clarification_handoff'->'answer') = 'string'
              AND i.payload->>'clarification_continuation' = m.meta->>'answers'))) AS in_scope
  FROM world_events e
  JOIN agent_messages m ON m.id = $1 AND m.agent_id = $2 AND m.author_kind = 'user'
  LEFT JOIN agent_inbox i ON i.event_seq = e.seq AND i.agent_id = $2 AND i.kind = 'message'
 WHERE e.type = 'message.created' AND e.agent_id = $2 AND e.payload->>'message_id' = $1::text
 LIMIT 2
)sql";

// A request never announced: the message itself, when the caller wrote it to this agent of their
// organisation about the quest.
constexpr const char* kMessageItself = R"sql(
SELECT m.meta || jsonb_build_object('body', m.body) FROM agent_messages m JOIN agent_profiles a ON a.id = m.agent_id
 WHERE m.id = $1 AND m.agent_id = $2 AND m.author_kind = 'user' AND m.author_user_id = $3
   AND a.org_id IS NOT DISTINCT FROM $4 AND world_uuid(m.meta->>'task_id') IS NOT DISTINCT FROM $5
)sql";

const nlohmann::json kNull = nullptr;

const nlohmann::json& key_of(const nlohmann::json& o, std::string_view key) {
    if (!o.is_object()) return kNull;
    auto it = o.find(key);
    return it == o.end() ? kNull : *it;
}

// A channel request's thread is the transcript the agent saw, without the request's own line.
std::string channel_thread(const nlohmann::json& payload, std::int64_t message) {
    const auto& transcript = key_of(payload, "transcript");
    std::string text = transcript.is_string() ? transcript.get<std::string>() : std::string();
    const auto& author = key_of(payload, "author");
    const auto& body = key_of(payload, "body");
    std::string line = "[msg:ch" + std::to_string(message) + "] " +
                       (author.is_string() ? author.get<std::string>() : std::string("?")) + ": " +
                       (body.is_string() ? body.get<std::string>() : std::string());
    if (auto at = text.rfind(line); at != std::string::npos) text = text.substr(0, at) + text.substr(at + line.size());
    return std::string(core::text::trim(text));
}

std::optional<Uuid> uuid_text(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return core::parse_uuid(v.get_ref<const std::string&>());
}

// The "id" of an entry that is an object holding a UUID text there.
std::optional<Uuid> entry_id(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find("id");
    return it == entry.end() ? std::nullopt : uuid_text(*it);
}

}  // namespace

std::optional<nlohmann::json> private_clarification_handoff(const nlohmann::json& payload) {
    auto handoff = clarification_handoff(payload);
    if (!clarification_continuation_card(payload) || !handoff || !handoff->request) return std::nullopt;
    return payload.at("clarification_handoff");
}

std::size_t source_upload_cap(const nlohmann::json& payload) {
    return private_clarification_handoff(payload) ? kHandoffUploads : kSourceUploads;
}

Result<SourceUploads> source_uploads_in(core::db::Session& s, const nlohmann::json& payload, const Uuid& caller,
                                        const std::optional<Uuid>& org) {
    SourceUploads out;
    if (!payload.is_object()) return out;
    auto cap = source_upload_cap(payload);

    std::vector<Uuid> taken;
    if (auto listed = payload.find("attachments"); listed != payload.end() && listed->is_array()) {
        for (const auto& entry : *listed) {
            if (taken.size() >= cap) break;
            auto id = entry_id(entry);
            if (id && std::ranges::find(taken, *id) == taken.end()) taken.push_back(*id);
        }
    }
    if (taken.empty()) return out;

    struct Upload {
        std::string mime;
        std::string name;
    };
    std::map<Uuid, Upload> found;
    auto rows = NUBO_TRY(s.query(kCallerUploads, taken, caller, org));
    for (const auto& row : rows)
        found[row.get<Uuid>("id")] = Upload{row.get<std::string>("mime"), row.get<std::string>("name")};

    for (const auto& id : taken) {
        auto it = found.find(id);
        if (it == found.end()) continue;
        auto text = core::to_string(id);
        out.attachments.push_back(
            {{"id", text}, {"mime", it->second.mime}, {"name", it->second.name}, {"url", std::string(kUploadPath) + text}});
    }
    if (auto files = payload.find("files"); files != payload.end() && files->is_array()) {
        for (const auto& entry : *files) {
            if (out.files.size() >= cap) break;
            auto id = entry_id(entry);
            if (id && found.contains(*id)) out.files.push_back(entry);
        }
    }
    return out;
}

Result<nlohmann::json> clarification_source_resources_in(core::db::Session& s, const Uuid& agent, const Uuid& caller,
                                                         const nlohmann::json& request,
                                                         const std::optional<Uuid>& org,
                                                         const std::optional<Uuid>& quest) {
    using nlohmann::json;
    const json none = json::object();
    const auto& named = key_of(request, "message_id");
    std::optional<std::string> message_id;
    if (named.is_string()) message_id = named.get<std::string>();
    else if (named.is_number_integer() || named.is_number_unsigned()) message_id = named.dump();
    else if (!named.is_null()) return none;
    const auto& inbox_key = key_of(request, "source_inbox_id");
    std::optional<std::int64_t> inbox_id;
    if (inbox_key.is_number_unsigned() || (inbox_key.is_number_integer() && inbox_key.get<std::int64_t>() >= 0))
        inbox_id = inbox_key.get<std::int64_t>();
    else if (!inbox_key.is_null()) return none;
    const auto& channel = key_of(request, "clarification_channel");

    json payload;
    if (inbox_id && channel.is_object()) {
        auto route = clarification_channel_route(channel);
        if (!route || !NUBO_TRY(clarification_channel_allowed_in(s, agent, channel))) return none;
        auto row = NUBO_TRY(s.query_opt(kChannelSource, *inbox_id, agent, caller, org, message_id, route->channel_id,
                                        std::to_string(route->message_id), std::to_string(route->root_id), channel));
        if (!row) return none;
        payload = row->get<json>(0);
        if (!payload.is_object()) return none;
        payload["thread"] = channel_thread(payload, route->message_id);
        payload["reply_to"] = "ch" + std::to_string(route->root_id);
        payload["clarification_channel"] = channel;
    } else if (inbox_id && channel.is_null()) {
        auto row = NUBO_TRY(s.query_opt(kInboxSource, *inbox_id, agent, caller, org, quest, message_id));
        if (!row) return none;
        payload = row->get<json>(0);
    } else if (!inbox_id && channel.is_null() && message_id && core::parse_uuid(*message_id)) {
        auto message = *core::parse_uuid(*message_id);
        auto rows = NUBO_TRY(s.query(kMessageSource, message, agent, caller, org, quest));
        if (rows.size() == 1 && rows[0].get<bool>("in_scope")) {
            auto item = rows[0].get<std::optional<json>>("inbox_payload");
            payload = item ? std::move(*item) : rows[0].get<json>("event_payload");
        } else if (rows.empty()) {
            auto row = NUBO_TRY(s.query_opt(kMessageItself, message, agent, caller, org, quest));
            if (!row) return none;
            payload = row->get<json>(0);
        } else {
            return none;
        }
    } else {
        return none;
    }
    if (!payload.is_object()) return none;

    auto uploads = NUBO_TRY(source_uploads_in(s, payload, caller, org));
    auto handoff = private_clarification_handoff(payload);
    return json{{"body", key_of(payload, "body")},
                {"attachments", std::move(uploads.attachments)},
                {"files", std::move(uploads.files)},
                {"links", key_of(payload, "links")},
                {"quote", key_of(payload, "quote")},
                {"reply_to", key_of(payload, "reply_to")},
                {"thread", key_of(payload, "thread")},
                {"clarification_handoff", handoff ? *handoff : json(nullptr)},
                {"clarification_channel", key_of(payload, "clarification_channel")}};
}

nlohmann::json merge_resource_list(const nlohmann::json& own, const nlohmann::json& source, std::string_view list_key,
                                   std::string_view id_key, std::size_t limit) {
    nlohmann::json out = nlohmann::json::array();
    std::vector<const nlohmann::json*> seen;
    auto walk = [&](const nlohmann::json& list) {
        if (!list.is_array()) return;
        for (const auto& item : list) {
            const nlohmann::json* id = nullptr;
            if (item.is_object()) {
                auto it = item.find(id_key);
                if (it != item.end()) id = &*it;
            }
            if (id && std::ranges::any_of(seen, [&](const nlohmann::json* s) { return *s == *id; })) continue;
            if (out.size() >= limit) continue;
            out.push_back(item);
            if (id) seen.push_back(id);
        }
    };
    walk(own);
    if (source.is_object()) {
        auto it = source.find(list_key);
        if (it != source.end()) walk(*it);
    }
    return out;
}

}  // namespace nubo::clarifications
