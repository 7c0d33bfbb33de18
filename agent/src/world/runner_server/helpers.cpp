#include "agent/src/world/runner_server/helpers.hpp"

#include "core/cron.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/prework/texts.hpp"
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

}  // namespace

std::string_view prework_step_text(const quests::PreworkFacts& facts) {
    if (facts.planning) return prework::kPlanFirst;
    if (facts.automatic) return prework::kAlwaysShowPlan;
    if (facts.preference == "just_build") return prework::kJustBuild;
    if (facts.preference == "always_show_plan") return prework::kSmallWorkStartsNow;
    return facts.quick ? prework::kAskWhenUnclearQuick : prework::kAskWhenUnclear;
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
