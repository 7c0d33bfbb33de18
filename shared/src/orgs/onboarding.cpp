#include "shared/src/orgs/onboarding.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nubo::orgs {

namespace {

constexpr std::string_view kOnboarding = "SELECT onboarding FROM users WHERE id = $1 AND onboarded_at IS NULL";

}  // namespace

Result<std::optional<onboarding::Onboarding>> onboarding_for_in(core::db::Session& s, const Uuid& user,
                                                                const Uuid& agent) {
    using Found = std::optional<onboarding::Onboarding>;
    auto row = NUBO_TRY(s.query_opt(kOnboarding, user));
    if (!row) return Found{};
    auto stored = row->get_opt<nlohmann::json>("onboarding");
    if (!stored) return Found{};
    auto state = core::json::read_value<onboarding::Onboarding>(*stored);
    if (!state || state->agent_id != agent) return Found{};
    return Found(std::move(*state));
}

}  // namespace nubo::orgs
