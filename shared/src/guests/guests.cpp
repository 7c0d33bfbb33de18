#include "shared/src/guests/guests.hpp"

namespace nubo::guests {

nlohmann::json in_thread(nlohmann::json payload, const std::optional<Uuid>& user) {
    if (!user) return payload;
    if (!payload.is_object()) payload = nlohmann::json::object();
    payload["thread_user_id"] = core::to_string(*user);
    return payload;
}

std::string thread_filter(std::string_view agent, std::string_view user) {
    std::string sql = "COALESCE((m.meta->>'thread_user_id')::uuid, "
                      "CASE WHEN m.author_kind = 'user' THEN m.author_user_id END,\n"
                      "         (SELECT owner_user_id FROM agent_profiles WHERE id = ";
    sql += agent;
    sql += ")) = ";
    sql += user;
    return sql;
}

std::string thread_filter_known(bool known, std::string_view user) {
    constexpr std::string_view thread =
        "COALESCE((m.meta->>'thread_user_id')::uuid, CASE WHEN m.author_kind = 'user' THEN m.author_user_id END)";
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
