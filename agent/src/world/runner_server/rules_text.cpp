// The standing instructions a job carries: rules, approved actions, teams and, in conversations,
// how the person wants big work begun and which skills the job supplies.
#include "agent/src/world/prompts/persona.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/roster/before_big_work.hpp"
#include "shared/src/rules/world_rule.hpp"
#include "shared/src/teams/team_store.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace nubo::runner_server {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kAskWhenUnclear =
    "Before big work: ask when unclear. Start small, clear requests immediately. For non-trivial work, first check "
    "whether missing facts could materially change what gets built. If so, ask 1 to 3 specific questions together, "
    "with choices when practical, using an ask action with clarify_request true. With several requests, put its shown "
    "source ref in clarify_source. Make the question self-contained. Once answered, continue the original request and "
    "never ask it again. Never ask permission between steps.";
constexpr std::string_view kJustBuild =
    "Before big work: just build. Start from the person's words, rules and existing systems, make reasonable "
    "reversible assumptions, and state them in the result. Ask only for a fact without which useful progress is "
    "impossible, using clarify_request true and the request's clarify_source when needed. Never pause for permission "
    "between steps.";
constexpr std::string_view kAlwaysShowPlan =
    "Before big work: always show a plan. Start small, clear requests immediately. For new non-trivial quests, set "
    "plan_first true for the existing plan card. For best-of attempts, leave plan_first unset: Nubo applies this once "
    "before the parallel attempts. Keep existing quest options. Ask only for missing facts that materially change the "
    "plan, with clarify_request true and its clarify_source when needed. Explicit instructions and approvals win. "
    "After approval, keep moving.";
constexpr std::string_view kSkillsHeading =
    "Skills available in this job. Read the matching supplied skill before using it:\n";

std::string_view before_big_work_text(roster::BeforeBigWork choice) {
    switch (choice) {
        case roster::BeforeBigWork::just_build: return kJustBuild;
        case roster::BeforeBigWork::always_show_plan: return kAlwaysShowPlan;
        case roster::BeforeBigWork::ask_when_unclear: break;
    }
    return kAskWhenUnclear;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += part;
    }
    return out;
}

}  // namespace

std::string with_rules(std::string prompt, const std::optional<std::string>& rules) {
    if (!rules) return prompt;
    return prompt + "\n\n" + *rules;
}

core::Task<Result<std::string>> RunnerCoordinator::work_rules(const agents::WorldAgent& agent) const {
    auto rules = co_await store_.transact(rules::rules_for_in, agent.owner_user_id, agent.org_id);
    if (!rules) co_return std::unexpected(rules.error());
    auto teams = co_await store_.transact(teams::teams_of_agent_in, agent.id);
    if (!teams) co_return std::unexpected(teams.error());
    co_return joined({prompts::rules(*rules, "work", owner_), prompts::teams(*teams, agent.id, "work")});
}

core::Task<Result<std::string>> RunnerCoordinator::talk_rules_text(const agents::WorldAgent& agent) const {
    auto [rules, skills, teams, choice] =
        co_await (store_.transact(rules::rules_for_in, agent.owner_user_id, agent.org_id) &&
                  store_.transact(kit::skills_for_in, agent.id) && store_.transact(teams::teams_of_agent_in, agent.id) &&
                  store_.transact(roster::agent_before_big_work_in, agent));
    if (!rules) co_return std::unexpected(rules.error());
    if (!skills) co_return std::unexpected(skills.error());
    if (!choice) co_return std::unexpected(choice.error());
    std::string skill_lines;
    for (const auto& skill : *skills) {
        skill_lines += skill_lines.empty() ? std::string(kSkillsHeading) : std::string("\n");
        skill_lines += "- " + skill.name + ": " + skill.description;
    }
    // Without its teams the text still serves the conversation.
    auto team_part = teams ? prompts::teams(*teams, agent.id, "talk") : std::string();
    co_return joined({prompts::rules(*rules, "talk", owner_), before_big_work_text(*choice), team_part, skill_lines});
}

}  // namespace nubo::runner_server
