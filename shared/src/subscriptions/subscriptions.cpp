#include "shared/src/subscriptions/subscriptions.hpp"

#include "core/db/session.hpp"

#include <fmt/format.h>

namespace nubo::subscriptions {

namespace {

constexpr std::string_view kList = R"sql(
    SELECT event_type FROM agent_subscriptions
     WHERE agent_id = $1 AND match = '{}'::jsonb AND task_id IS NULL ORDER BY event_type)sql";

constexpr std::string_view kRemove = R"sql(
    DELETE FROM agent_subscriptions
     WHERE agent_id = $1 AND match = '{}'::jsonb AND task_id IS NULL AND event_type = ANY($2))sql";

constexpr std::string_view kAdd = R"sql(
    INSERT INTO agent_subscriptions (agent_id, event_type) SELECT $1, t FROM unnest($2::text[]) t
    ON CONFLICT DO NOTHING)sql";

}  // namespace

Result<std::vector<std::string>> subscriptions_in(core::db::Session& s, const Uuid& agent) {
    std::vector<std::string> out;
    for (auto row : NUBO_TRY(s.query(kList, agent))) out.push_back(row.get<std::string>("event_type"));
    return out;
}

Result<std::vector<std::string>> set_subscriptions_in(core::db::Session& s, const Uuid& agent,
                                                      const std::vector<std::string>& add,
                                                      const std::vector<std::string>& remove) {
    if (!remove.empty()) NUBO_TRY(s.exec(kRemove, agent, remove));
    if (!add.empty()) NUBO_TRY(s.exec(kAdd, agent, add));
    auto now = NUBO_TRY(subscriptions_in(s, agent));
    if (now.size() > kMostPlain) return fail(fmt::format("at most {} subscriptions per agent", kMostPlain));
    return now;
}

}  // namespace nubo::subscriptions
