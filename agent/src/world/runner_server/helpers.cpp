#include "agent/src/world/runner_server/helpers.hpp"

#include "core/cron.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/quests/prework_run.hpp"
#include "shared/src/cron_util/cron_util.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace nubo::runner_server {

namespace {

constexpr std::array<std::string_view, 6> kEfforts = {"low", "max", "high", "xhigh", "medium", "minimal"};
constexpr std::size_t kMaxOptionBytes = 80;

std::optional<std::string> option_text(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    auto text = core::text::trim(it->get_ref<const std::string&>());
    if (text.empty() || text.size() > kMaxOptionBytes || text.front() == '-') return std::nullopt;
    return std::string(text);
}

constexpr std::string_view kDefaultPersona = "A capable, friendly engineer who takes ownership of their work.";
constexpr std::string_view kPairing =
    " in their own copy of {} on their Mac, like a coding assistant in their editor. This is not a quest: there is no "
    "worktree, no review and no report block. Answer questions directly and make the edits they ask for in place. "
    "Keep replies short and to the point. Do not create branches, commit, push or open pull requests unless they ask "
    "you to. When they or their rules allow force-pushing, rebasing or rewriting history, do it (prefer "
    "--force-with-lease); that is the approval. The files are theirs and may have uncommitted work, so never discard "
    "or reset changes you did not make. TMPDIR is a folder private to this chat: keep scratch files there, and start "
    "any test server (PGlite, Postgres) on a free port you pick with its data inside it, never reusing a server you "
    "find already running.";

constexpr std::string_view kPlanFirst =
    "[plan first] This first step is planning only. Read the code, docs and history you need and run read-only "
    "commands if they help, but do not edit, create or delete files, do not commit and do not install anything. Then "
    "end your final message with a plan block instead of the report block:\n<!-- plan\n{\"summary\": \"The approach "
    "in 2 to 4 sentences\", \"steps\": [\"A concrete step\"], \"checks\": [\"What will prove it works\"], \"risks\": "
    "[\"What could go wrong or needs a decision\"]}\nplan -->\nYour owner approves or redirects the plan. Only after "
    "approval do you change anything, and then you finish with the report block as described above.";
constexpr std::string_view kAlwaysShowPlan =
    "[before big work: always show a plan]\nInspect only. For non-trivial work, end with this instead of a "
    "report:\n<!-- plan\n{\"summary\": \"The approach in 2 to 4 sentences\", \"steps\": [\"A concrete step\"], "
    "\"checks\": [\"What will prove it works\"], \"risks\": [\"What could go wrong or needs a decision\"]}\nplan "
    "-->\nOnly small, clear work or a request that explicitly says to skip planning may start without a plan. A "
    "request to build, fix or implement something does not by itself skip planning. In either allowed case, add "
    "\"proceed_without_plan\":true to the report. Missing key facts: end with <!-- clarify {\"text\":\"1 to 3 "
    "questions\",\"choices\":[\"Choice\"]} clarify -->. Clear substantial work starts with a plan.";
constexpr std::string_view kAskWhenUnclear =
    "[before big work: ask when unclear]\nBefore editing on non-trivial work, use read-only inspection to decide "
    "whether missing facts could change the result. If so, ask 1 to 3 specific questions, with short choices when "
    "practical, and end with this block instead of a report:\n<!-- clarify\n{\"text\":\"The numbered "
    "questions\",\"choices\":[\"A useful choice\"]}\nclarify -->\nSmall clear work starts immediately. Once answered, "
    "do not ask the settled questions again. Clarifying missing facts up front is different from asking permission "
    "between steps.";
constexpr std::string_view kSmallAskWhenUnclear =
    "[before big work: ask when unclear]\nThis is a small, clear quest, so start it now. Ask only when a missing fact "
    "makes progress impossible.";
constexpr std::string_view kJustBuild =
    "[before big work: just build]\nMake reasonable assumptions and keep moving. Ask only when a missing fact makes "
    "progress impossible. Then end with <!-- clarify {\"text\":\"The numbered questions\",\"choices\":[\"A useful "
    "choice\"]} clarify --> instead of a report.";
constexpr std::string_view kSmallWorkStartsNow =
    "[before big work: small work starts now]\nThis is a small, clear quest, so start it now without a plan.";

}  // namespace

std::string_view prework_step_text(const quests::PreworkFacts& facts) {
    if (facts.planning) return kPlanFirst;
    if (facts.automatic) return kAlwaysShowPlan;
    if (facts.preference == "just_build") return kJustBuild;
    if (facts.preference == "always_show_plan") return kSmallWorkStartsNow;
    return facts.quick ? kSmallAskWhenUnclear : kAskWhenUnclear;
}

std::string with_step_text(std::string prompt, std::string_view text) {
    std::string_view kept = prompt;
    while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.remove_suffix(1);
    if (kept.ends_with(text)) return prompt;
    prompt += "\n\n";
    prompt += text;
    return prompt;
}

std::string direct_system(const agents::WorldAgent& agent, std::string_view owner,
                          const std::optional<std::string>& folder, std::string_view extra) {
    std::string text = "You are " + agent.name + ", a resident of the Nubo. ";
    text += agent.persona && !core::text::is_blank(*agent.persona) ? *agent.persona : std::string(kDefaultPersona);
    if (agent.system_prompt_addendum) text += "\nExtra instructions:\n" + *agent.system_prompt_addendum;
    text += "\n\nRight now you are pairing live with ";
    text += owner;
    auto place = folder && !core::text::is_blank(*folder) ? *folder : std::string("this folder");
    text += fmt::format(fmt::runtime(kPairing), place);
    if (!extra.empty()) {
        text += "\n\n";
        text += extra;
    }
    return text;
}

std::string safe_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = core::text::next_code_point(text, i);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        out += keep ? static_cast<char>(c) : '-';
    }
    return out;
}

TurnOptions TurnOptions::from_value(const nlohmann::json& value) {
    TurnOptions out;
    if (!value.is_object()) return out;
    out.model = option_text(value, "model");
    if (auto effort = option_text(value, "effort"); effort) {
        for (auto known : kEfforts)
            if (*effort == known) out.effort = std::move(effort);
    }
    if (auto it = value.find("fast"); it != value.end() && it->is_boolean()) out.fast = it->get<bool>();
    return out;
}

NextFire next_fire(const schedules::AgentSchedule& schedule, Timestamp after) {
    if (!schedule.cron_expression) {
        if (schedule.run_at) return {.at = schedule.run_at};
        return {.never = true};
    }
    auto parsed = core::cron::Schedule::parse(cron_util::normalize(*schedule.cron_expression));
    if (!parsed) return {.never = true};
    return {.at = parsed->next_after(after)};
}

}  // namespace nubo::runner_server
