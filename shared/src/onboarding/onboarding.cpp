#include "shared/src/onboarding/onboarding.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace nubo::onboarding {

namespace {

constexpr std::string_view kSetOnboarding = "UPDATE users SET onboarding = $2 WHERE id = $1 AND onboarded_at IS NULL";
constexpr std::string_view kPending = "SELECT onboarded_at IS NULL FROM users WHERE id = $1";
constexpr std::string_view kOnboarding = "SELECT onboarding FROM users WHERE id = $1 AND onboarded_at IS NULL";

}  // namespace

std::string_view step_name(Step step) { return kStepNames[static_cast<std::size_t>(step)]; }

Onboarding Onboarding::read_json(core::json::Reader& r) {
    Onboarding o;
    o.step = r.required<Step>("step");
    o.agent_id = r.required<Uuid>("agent_id");
    o.cli = r.optional<std::string>("cli");
    o.changed = r.defaulted<std::vector<std::string>>("changed");
    o.goal = r.optional<std::string>("goal");
    return o;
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

Result<std::optional<Onboarding>> onboarding_for_in(core::db::Session& s, const Uuid& user, const Uuid& agent) {
    using Found = std::optional<Onboarding>;
    auto row = NUBO_TRY(s.query_opt(kOnboarding, user));
    if (!row) return Found{};
    auto stored = row->get_opt<nlohmann::json>("onboarding");
    if (!stored) return Found{};
    auto state = core::json::read_value<Onboarding>(*stored);
    if (!state || state->agent_id != agent) return Found{};
    return Found(std::move(*state));
}

}  // namespace nubo::onboarding

void nubo::core::json::Decoder<nubo::onboarding::Step>::read(Slot& s, nubo::onboarding::Step& out) {
    if (auto i = s.read_name(nubo::onboarding::kStepNames)) out = static_cast<nubo::onboarding::Step>(*i);
}
