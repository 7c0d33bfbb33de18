#include "shared/src/world/event.hpp"

#include <cctype>
#include <limits>

namespace nubo::world {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<Uuid> uuid_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get_ref<const std::string&>());
}

void write_id(std::string& out, const std::optional<Uuid>& id) {
    if (id) {
        out += '"';
        out += core::to_string(*id);
        out += '"';
    } else {
        out += "null";
    }
}

}  // namespace

std::optional<Uuid> WorldEvent::channel_id() const { return uuid_member(payload, "channel_id"); }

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
    std::string out;
    out.reserve(256);
    out += "{\"seq\":";
    out += std::to_string(seq);
    out += ",\"type\":";
    out += Json(type).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ",\"agent_id\":";
    write_id(out, agent_id);
    out += ",\"session_id\":";
    write_id(out, session_id);
    out += ",\"run_id\":";
    write_id(out, run_id);
    out += ",\"task_id\":";
    write_id(out, task_id);
    out += ",\"actor_user_id\":";
    write_id(out, actor_user_id);
    out += ",\"payload\":";
    out += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ",\"created_at\":\"";
    out += core::to_rfc3339(created_at);
    out += "\",\"org_id\":";
    write_id(out, org_id);
    out += '}';
    return out;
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

}  // namespace nubo::world
