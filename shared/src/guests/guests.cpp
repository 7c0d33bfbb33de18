#include "shared/src/guests/guests.hpp"

namespace nubo::guests {

nlohmann::json in_thread(nlohmann::json payload, const std::optional<Uuid>& user) {
    if (!user) return payload;
    if (!payload.is_object()) payload = nlohmann::json::object();
    payload["thread_user_id"] = core::to_string(*user);
    return payload;
}

namespace {

// The person a message's thread belongs to, owner aside. A thread_user_id that is no UUID names
// nobody instead of failing the whole statement; the index on threads is built on the same
// expression, so the two must stay alike.
constexpr std::string_view kThreadUser =
    "COALESCE(world_uuid(m.meta->>'thread_user_id'), CASE WHEN m.author_kind = 'user' THEN m.author_user_id END";

}  // namespace

std::string thread_filter(std::string_view agent, std::string_view user) {
    std::string sql(kThreadUser);
    sql += ",\n         (SELECT owner_user_id FROM agent_profiles WHERE id = ";
    sql += agent;
    sql += ")) = ";
    sql += user;
    return sql;
}

std::string thread_filter_known(bool known, std::string_view user) {
    const std::string thread = std::string(kThreadUser) + ")";
    std::string sql;
    if (known) {
        sql += "(";
        sql += thread;
        sql += " IS NULL OR ";
    }
    sql += thread;
    sql += " = ";
    sql += user;
    if (known) sql += ")";
    return sql;
}

}  // namespace nubo::guests
