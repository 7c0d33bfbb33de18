#include "agent/src/world/runner_server/run_values.hpp"

#include "agent/src/world/prompts/actions.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/verdict.hpp"
#include "core/text.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/runners/completion.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::size_t kSummaryChars = 800;

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string quick_answer(std::string_view output) {
    auto answer = prompts::plain_dashes(prompts::split_actions(output).first);
    if (core::text::trim(answer).empty()) return "Done.";
    return answer;
}

nlohmann::json review_value(std::string_view output) {
    const std::string summary(core::text::last_chars(output, kSummaryChars));
    auto verdict = prompts::parse_verdict(output);
    if (verdict && (verdict->verdict == "approve" || verdict->verdict == "changes"))
        return {{"verdict", verdict->verdict}, {"findings", verdict->findings}, {"summary", summary}};
    if (verdict && verdict->verdict == "pick") return {{"verdict", "pick"}, {"summary", summary}};
    return prompts::no_verdict(summary);
}

bool isolates_room_answers(const nlohmann::json& capabilities) {
    if (!capabilities.is_object()) return false;
    auto it = capabilities.find("room_answer_isolation");
    return it != capabilities.end() && it->is_boolean() && it->get<bool>();
}

FollowupSync verified_followup_sync(const runners::RunnerCompletion& completion,
                                    const std::optional<std::string>& quest_pr_url,
                                    const std::optional<std::string>& quest_repo) {
    if (!completion.publish_pr_state) return {};
    if (*completion.publish_pr_state == "unchanged") return PrUnchanged{};
    if (*completion.publish_pr_state != "merged") return {};

    auto quest = quest_pr_url ? git_names::TrackedPr::parse(*quest_pr_url) : std::nullopt;
    std::optional<git_names::TrackedPr> reported;
    if (completion.pr_url && completion.pr_number)
        if (auto parsed = git_names::TrackedPr::parse(*completion.pr_url); parsed && parsed->number == *completion.pr_number)
            reported = parsed;
    auto checked = completion.checked_pr_url ? git_names::TrackedPr::parse(*completion.checked_pr_url) : std::nullopt;

    const bool same_quest_pr = reported && quest && reported->same_identity(*quest);
    const bool repo_matches = quest && quest_repo && same_ascii_case(quest->repo, *quest_repo);
    const bool checked_same = quest && checked && quest->same_identity(*checked);
    if (same_quest_pr && (checked_same || (!completion.checked_pr_url && repo_matches))) return *completion.pr_url;
    return {};
}

}  // namespace nubo::runner_server
