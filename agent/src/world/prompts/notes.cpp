#include "agent/src/world/prompts/notes.hpp"

#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/outside/outside.hpp"

#include <fmt/format.h>


namespace nubo::prompts {

using payload::flag;
using payload::member;
using payload::raw;
using payload::text;

namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

}  // namespace

std::string either(std::string_view first, std::string_view second) {
    return std::string(first.empty() ? second : first);
}

std::string cause_note(const nlohmann::json& p) {
    auto cause = text(p, "cause");
    if (cause.empty()) return {};
    auto task = text(p, "task_id");
    auto out = fmt::format(texts::kFactsLine, cause, either(text(p, "stage"), "run"), payload::integer(p, "turns"),
                           payload::integer(p, "duration_secs"), text(p, "reason"));
    bool retried = flag(p, "auto_retried");
    if (retried) out += texts::kAutoRetried;
    if (auto tail = text(p, "tail"); !tail.empty()) out += fmt::format(texts::kLastOutput, tail);
    if (cause == "stopped") out += texts::kStoppedNote;
    else if (cause == "no_verdict") out += texts::kNoVerdictNote;
    else if (cause == "no_report") out += fmt::format(texts::kNoReportNote, task);
    else if (cause == "timed_out") out += fmt::format(texts::kTimedOutNote, task);
    else if (cause == "cancelled") out += fmt::format(texts::kCancelledNote, task);
    else if (cause == "never_started") out += fmt::format(texts::kNeverStartedNote, task);
    else if (cause == "cli_error" &&
             (retried || one_of(text(p, "failure"), {"runner", "network", "overloaded", "usage_limit", "rate_limited"})))
        out += fmt::format(texts::kCliErrorNote, task);
    out += texts::kRunLogNote;
    return out;
}

std::string failure_hint(std::string_view failure, bool has_quest) {
    if (one_of(failure, {"auth", "billing", "missing_scope"})) return std::string(texts::kSignInHint);
    if (failure == "disk_full") return std::string(has_quest ? texts::kQuestDiskHint : texts::kDiskHint);
    if (!has_quest) return {};
    if (failure == "context_too_long") return std::string(texts::kContextHint);
    if (one_of(failure, {"network", "overloaded", "usage_limit", "rate_limited"})) return std::string(texts::kProviderHint);
    return {};
}

std::string blocked_note(const nlohmann::json& p) {
    auto* report = member(p, "report");
    if (!report) return {};
    auto* status = member(*report, "status");
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "blocked") return {};
    if (flag(*report, "synthesized") || payload::set(p, "cause")) return {};
    return std::string(texts::kBlockedNote);
}

std::string decisions_note(const nlohmann::json& p) {
    auto decisions = text(p, "decisions");
    if (decisions.empty()) return {};
    return fmt::format(texts::kDecisionsNote, outside::defused(decisions));
}

std::string practice_history(const nlohmann::json& p) {
    std::string out;
    if (auto* history = member(p, "history"); history && history->is_array()) {
        for (const auto& entry : *history) {
            auto* line = member(entry, "line");
            if (!line || !line->is_string()) continue;
            if (!out.empty()) out += '\n';
            out += "- " + line->get<std::string>();
        }
    }
    return out.empty() ? std::string(texts::kFirstAttempt) : out;
}

std::string team_note(const nlohmann::json& p) {
    auto team = raw(p, "team");
    auto part_of = raw(p, "part_of");
    if (!team.empty() && !part_of.empty()) return fmt::format(texts::kTeamPartNote, team, part_of, raw(p, "part_of_title"));
    if (!team.empty() && flag(p, "team_lead")) return fmt::format(texts::kTeamLeadNote, team);
    if (!team.empty()) return fmt::format(texts::kTeamWorkNote, team);
    if (!part_of.empty()) {
        auto from = raw(p, "part_from");
        return fmt::format(texts::kQuestPartNote, part_of, raw(p, "part_of_title"),
                           from.empty() ? std::string() : fmt::format(texts::kSplitUpBy, from));
    }
    return {};
}

std::string via_npc(const nlohmann::json& p) {
    auto* npc = member(p, "via_npc");
    if (!npc || !npc->is_object()) return {};
    auto* name = member(*npc, "name");
    auto* region = member(*npc, "region");
    return fmt::format(texts::kViaNpc, name && name->is_string() ? name->get<std::string>() : std::string(texts::kACharacter),
                       region && region->is_string() ? fmt::format(texts::kInTheRegion, region->get<std::string>())
                                                     : std::string(texts::kInTheHomeTown));
}

std::string failed_nudge_output(std::string_view error) { return std::string(texts::kNudgeFailed) + std::string(error); }

bool failed_nudge_settles(bool nudged_for_verdict, std::string_view error) {
    if (!nudged_for_verdict) return false;
    return !cli_errors::describe(error).starts_with(texts::kStoppedBy);
}

}  // namespace nubo::prompts
