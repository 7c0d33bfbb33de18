#include "shared/src/onboarding/onboarding.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace nubo::onboarding {

namespace {

constexpr std::string_view kSetOnboarding = "UPDATE users SET onboarding = $2 WHERE id = $1 AND onboarded_at IS NULL";
constexpr std::string_view kPending = "SELECT onboarded_at IS NULL FROM users WHERE id = $1";

}  // namespace

std::string_view step_name(Step step) {
    switch (step) {
        case Step::tools: return "tools";
        case Step::cli: return "cli";
        case Step::model: return "model";
        case Step::name: return "name";
        case Step::persona: return "persona";
        case Step::scan: return "scan";
        case Step::starter: return "starter";
        case Step::goal: return "goal";
    }
    return "tools";
}

void Onboarding::write_json(core::json::ObjectWriter& w) const {
    w.string("step", step_name(step))
        .uuid("agent_id", agent_id)
        .string_or_null("cli", cli)
        .field("changed", changed)
        .string_or_null("goal", goal);
}

Result<void> set_onboarding_in(core::db::Session& s, const Uuid& user, const Onboarding& state) {
    NUBO_TRY(s.exec(kSetOnboarding, user, core::json::to_value(state)));
    return {};
}

Result<bool> onboarding_pending_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kPending, user));
    return row && row->get<bool>(0);
}

}  // namespace nubo::onboarding
