#include "shared/src/clarifications/continuation.hpp"

#include "core/text.hpp"
#include "shared/src/quests/clarification_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace nubo::clarifications {

namespace {

// A key that holds null counts as absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<Uuid> uuid_member(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return core::parse_uuid(v->get_ref<const std::string&>());
}

// Ids in these payloads are signed 64-bit: a larger integer or a fraction counts as absent.
std::optional<std::int64_t> int64_member(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> positive(const nlohmann::json& object, const char* key) {
    auto n = int64_member(object, key);
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

bool flag(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

bool no_task(const nlohmann::json& payload) {
    auto* v = member(payload, "task_id");
    return !v || v->is_null();
}

}  // namespace

std::optional<Uuid> main_clarification_task(const nlohmann::json& request) { return uuid_member(request, "task_id"); }

std::optional<Uuid> main_clarification_context_task(const nlohmann::json& request) {
    return uuid_member(request, "context_task_id");
}

std::optional<std::int64_t> main_clarification_source(const nlohmann::json& request) {
    return int64_member(request, "source_inbox_id");
}

bool main_clarification_resumes(const nlohmann::json& request) { return flag(request, "resume"); }

bool main_clarification_open(std::string_view status, const std::optional<Uuid>& assigned, const Uuid& agent,
                             bool resume) {
    if (assigned != agent) return false;
    if (status == "todo" || status == "planning" || status == "in_progress") return true;
    return resume && status != "cancelled";
}

std::optional<ChannelRoute> clarification_channel_route(const nlohmann::json& channel) {
    auto id = uuid_member(channel, "channel_id");
    auto message = positive(channel, "message_id");
    auto root = positive(channel, "root_id");
    if (!id || !message || !root) return std::nullopt;
    return ChannelRoute{*id, *message, *root};
}

std::optional<ChannelRoute> clarification_channel_from_mention(const nlohmann::json& payload) {
    auto id = uuid_member(payload, "channel_id");
    auto message = positive(payload, "message_id");
    if (!id || !message) return std::nullopt;
    auto root = *message;
    if (auto reply_to = int64_member(payload, "reply_to")) {
        if (*reply_to <= 0) return std::nullopt;
        root = *reply_to;
    }
    return ChannelRoute{*id, *message, root};
}

std::optional<Handoff> clarification_handoff(const nlohmann::json& payload) {
    auto* h = member(payload, "clarification_handoff");
    if (!h || !h->is_object()) return std::nullopt;
    auto* question = member(*h, "question");
    auto* answer = member(*h, "answer");
    if (!question || !question->is_string() || !answer || !answer->is_string()) return std::nullopt;
    Handoff out{std::nullopt, question->get<std::string>(), answer->get<std::string>()};
    if (auto* request = member(*h, "request"); request && request->is_string()) out.request = request->get<std::string>();
    return out;
}

std::optional<ContinuationMeta> clarification_continuation_meta(const nlohmann::json& payload) {
    auto card = uuid_member(payload, "clarification_continuation");
    auto task = uuid_member(payload, "task_id");
    auto* status = member(payload, "clarification_status");
    if (!card || !task || !status || !status->is_string() || !flag(payload, "resume")) return std::nullopt;
    return ContinuationMeta{status->get<std::string>(), *card, *task, flag(payload, "clarification_resume")};
}

std::optional<Uuid> clarification_continuation_card(const nlohmann::json& payload) {
    return uuid_member(payload, "clarification_continuation");
}

std::optional<Uuid> clarification_continuation_task(const inbox::InboxItem& item) {
    if (item.kind != "task.assigned") return std::nullopt;
    auto meta = clarification_continuation_meta(item.payload);
    if (!meta) return std::nullopt;
    return meta->task_id;
}

std::optional<std::string> clarification_channel_handoff(const nlohmann::json& payload) {
    auto* channel = member(payload, "clarification_channel");
    if (!channel) return std::nullopt;
    auto id = uuid_member(*channel, "channel_id");
    auto root = positive(*channel, "root_id");
    if (!id || !root) return std::nullopt;
    return "\n\n[private channel handoff]\nThe accepted answer and files are private. Put any outward update in the "
           "original channel with post_to_channel (channel: " +
           core::to_string(*id) + ", thread: msg:ch" + std::to_string(*root) + ") without quoting private details.";
}

bool clarification_continuation_unbound(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    if (item.kind != "message" || !no_task(p) || !flag(p, "from_owner")) return false;
    auto handoff = clarification_handoff(p);
    return uuid_member(p, "clarification_continuation") && handoff && handoff->request;
}

bool clarification_continuation_matches(const inbox::InboxItem& item, std::string_view status,
                                        const std::optional<Uuid>& assigned, const CandidateRow& row) {
    auto meta = clarification_continuation_meta(item.payload);
    if (!meta) return false;
    if (row.kind != "task.assigned" || row.agent_id != item.agent_id) return false;
    if (row.status != "pending" && row.status != "processing") return false;
    auto candidate = clarification_continuation_meta(row.payload);
    if (!candidate || *candidate != *meta || meta->status != status) return false;
    return main_clarification_open(status, assigned, row.agent_id, meta->resume);
}

bool clarification_continuation_unbound_matches(const inbox::InboxItem& item, const CandidateRow& row) {
    if (!clarification_continuation_unbound(item) || row.agent_id != item.agent_id || row.kind != "message") return false;
    if (row.status != "processing" && row.status != "pending") return false;
    if (!no_task(row.payload) || !flag(row.payload, "from_owner")) return false;
    if (clarification_continuation_card(row.payload) != clarification_continuation_card(item.payload)) return false;
    auto* mine = member(item.payload, "clarification_handoff");
    auto* theirs = member(row.payload, "clarification_handoff");
    if ((mine == nullptr) != (theirs == nullptr) || (mine && *mine != *theirs)) return false;
    return clarification_handoff(row.payload).has_value();
}

std::optional<std::string> clarification_continuation_brief(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    bool bound = item.kind == "task.assigned" && clarification_continuation_meta(p);
    bool unbound = clarification_continuation_unbound(item);
    if (!bound && !unbound) return std::nullopt;
    if (auto* h = member(p, "clarification_handoff"); h && h->is_object()) {
        auto handoff = clarification_handoff(p);
        if (!handoff) return std::nullopt;
        std::optional<std::string_view> request;
        if (handoff->request) request = *handoff->request;
        auto brief = quests::clarification_exchange(request, handoff->question, handoff->answer, p);
        if (unbound) {
            if (auto note = clarification_channel_handoff(p)) brief += *note;
        }
        return brief;
    }
    if (!bound) return std::nullopt;
    auto* brief = member(p, "brief");
    if (!brief || !brief->is_string()) return std::nullopt;
    auto text = core::text::trim(brief->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text) + quests::clarification_answer_resources(p);
}

}  // namespace nubo::clarifications
