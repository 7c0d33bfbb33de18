#include "shared/src/events/event.hpp"

#include "core/db/row.hpp"
#include "core/text.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <cctype>
#include <limits>

namespace nubo::events {

namespace {

using core::text::trim;

std::optional<Uuid> uuid_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get_ref<const std::string&>());
}

}  // namespace

std::optional<Uuid> WorldEvent::channel_id() const { return uuid_member(payload, "channel_id"); }

std::optional<Uuid> WorldEvent::owner_user_id() const { return uuid_member(payload, "owner_user_id"); }

bool WorldEvent::in_channel(const std::set<Uuid>& channels) const {
    auto id = channel_id();
    return id && !channels.empty() && channels.contains(*id);
}

bool WorldEvent::quiet() const {
    if (!payload.is_object()) return false;
    auto it = payload.find("quiet");
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

std::string WorldEvent::to_json() const {
    core::json::ObjectWriter w;
    w.integer("seq", seq)
        .string("type", type)
        .uuid("agent_id", agent_id)
        .uuid("session_id", session_id)
        .uuid("run_id", run_id)
        .uuid("task_id", task_id)
        .uuid("actor_user_id", actor_user_id)
        .value("payload", payload)
        .timestamp("created_at", created_at)
        .uuid("org_id", org_id);
    return w.finish();
}

WorldEvent WorldEvent::read_json(core::json::Reader& r) {
    WorldEvent e;
    e.seq = r.required<std::int64_t>("seq");
    e.type = r.required<std::string>("type");
    e.agent_id = r.optional<Uuid>("agent_id");
    e.session_id = r.optional<Uuid>("session_id");
    e.run_id = r.optional<Uuid>("run_id");
    e.task_id = r.optional<Uuid>("task_id");
    e.actor_user_id = r.optional<Uuid>("actor_user_id");
    e.payload = r.required<Json>("payload");
    e.created_at = r.required<Timestamp>("created_at");
    e.org_id = r.optional<Uuid>("org_id");
    return e;
}

Result<WorldEvent> WorldEvent::from_json(std::string_view text) { return core::json::read<WorldEvent>(text); }

Result<WorldEvent> WorldEvent::from_row(const core::db::Row& row) {
    WorldEvent e;
    e.seq = NUBO_TRY(row.try_get<std::int64_t>("seq"));
    e.type = NUBO_TRY(row.try_get<std::string>("type"));
    e.agent_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("agent_id"));
    e.session_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("session_id"));
    e.run_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("run_id"));
    e.task_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("task_id"));
    e.actor_user_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("actor_user_id"));
    e.payload = NUBO_TRY(row.try_get<Json>("payload"));
    e.created_at = NUBO_TRY(row.try_get<Timestamp>("created_at"));
    // Queries may leave these two out; a column that is there must still read cleanly.
    if (row.has("org_id")) e.org_id = NUBO_TRY(row.try_get<std::optional<Uuid>>("org_id"));
    if (row.has("quest_scope")) e.quest_scope = NUBO_TRY(row.try_get<std::optional<Json>>("quest_scope"));
    return e;
}

EventWake EventWake::from_payload(std::string_view text) {
    auto value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    EventWake wake;
    if (!value.is_object()) return wake;
    if (auto it = value.find("seq"); it != value.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            wake.seq = it->get<std::int64_t>();
        } else if (it->is_number_unsigned()) {
            auto u = it->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                wake.seq = static_cast<std::int64_t>(u);
        }
    }
    wake.org_id = uuid_member(value, "org_id");
    if (auto it = value.find("type"); it != value.end() && it->is_string())
        wake.session_answered = it->get_ref<const std::string&>() == "session.answered";
    return wake;
}

std::optional<std::string> normalize_event_type(std::string_view text) {
    auto t = trim(text);
    std::string out;
    out.reserve(t.size());
    for (char c : t) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.empty() || out.size() > 64 || out.front() == '.' || out.find("..") != std::string::npos)
        return std::nullopt;
    for (char c : out) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!ok) return std::nullopt;
    }
    return out;
}

std::vector<std::string> event_type_patterns(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        auto t = trim(name);
        if (t.empty()) continue;
        bool star = t.back() == '*';
        if (star) t.remove_suffix(1);
        std::string p;
        for (char c : t)
            if (c != '%') p += c;
        if (star || t.back() == '.') p += '%';
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace nubo::events
