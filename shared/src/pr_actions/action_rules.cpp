#include "shared/src/pr_actions/action_rules.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::pr_actions {

namespace {

// Every merge refusal ends with this sentence (no full stop).
constexpr std::string_view kMergeRule =
    "Nubo merges only when the independent review approved this exact head and the quest's local checks passed";
constexpr std::string_view kCancelled = "the quest was cancelled";
constexpr std::string_view kGithubPrefix = "https://github.com/";
constexpr const char* kTimePattern = "%Y-%m-%d %H:%M UTC";
constexpr std::size_t kMaxRepoPart = 100;

std::string merge_problem(std::string_view what) { return fmt::format("{}. {}", what, kMergeRule); }

bool same_ascii_case(std::string_view a, std::string_view b) {
    return core::text::lower_ascii(a) == core::text::lower_ascii(b);
}

std::string_view event_label(std::string_view type) {
    if (type == "task.merged") return "the pull request merging";
    if (type == "task.finished" || type == "review.finished") return "the quest finishing its review";
    if (type == "task.pr_closed") return "the pull request closing unmerged";
    return "another event";
}

// A member that is a text, else empty.
std::string text_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

bool repo_part(std::string_view part) {
    if (part.empty() || part.size() > kMaxRepoPart || part == "." || part == "..") return false;
    return std::ranges::all_of(part, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

}  // namespace

bool full_sha(std::string_view sha) {
    return sha.size() == 40 && std::ranges::all_of(sha, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<std::string> ownership_problem(const ActionSpec& spec, const Facts& facts) {
    if (!full_sha(spec.sha)) return fmt::format("{} is not a full 40 character commit sha; pin the exact head", spec.sha);
    if (facts.quest_cancelled) return std::string(kCancelled);
    if (!facts.granted)
        return fmt::format("No enabled allow rule in Settings > Rules lets agents act on pull requests in {}", spec.repo);
    if (!facts.quest_repo || !same_ascii_case(*facts.quest_repo, spec.repo) || facts.quest_pr != spec.number)
        return fmt::format(
            "{}#{} is not this quest's own pull request; agents act only on the pull request Nubo opened for the quest",
            spec.repo, spec.number);
    return std::nullopt;
}

std::optional<std::string> merge_record_problem(const ActionSpec& spec, const Facts& facts) {
    if (!facts.published_head)
        return merge_problem("Nubo has no record of publishing a reviewed head since the quest's last change");
    if (*facts.published_head != spec.sha)
        return merge_problem(
            fmt::format("the review approved {}, not {}", short_sha(*facts.published_head), short_sha(spec.sha)));
    switch (facts.review) {
        case Review::changes: return merge_problem("the review on record asks for changes");
        case Review::no_verdict: return merge_problem("the review ended without a verdict");
        case Review::missing: return merge_problem("no independent review is on record for this head");
        case Review::approved: break;
    }
    switch (facts.checks.state) {
        case Checks::State::passed: return std::nullopt;
        case Checks::State::failed:
            return merge_problem(fmt::format("local checks failed ({})", fmt::join(facts.checks.failing, ", ")));
        case Checks::State::missing: break;
    }
    return merge_problem("the quest's last report lists no passing local checks");
}

std::optional<std::string> trigger_problem(const std::optional<std::string>& awaited,
                                           const std::optional<nlohmann::json>& fired) {
    const nlohmann::json* type = nullptr;
    if (fired && fired->is_object()) {
        auto at = fired->find("type");
        if (at != fired->end() && at->is_string()) type = &*at;
    }
    if (!type) {
        if (awaited) return std::string("it waited too long: the event it was waiting for never came");
        return std::nullopt;
    }
    const auto& event = type->get_ref<const std::string&>();
    if (event == "task.cancelled") return std::string(kCancelled);
    if (!awaited) return std::nullopt;
    if (event == "review.finished" && *awaited == "task.finished") return std::nullopt;
    if (event == *awaited) return std::nullopt;
    return fmt::format("{} came first, not {}", event_label(event), event_label(*awaited));
}

Review review_from_verdict(const std::optional<std::string>& verdict) {
    if (!verdict) return Review::no_verdict;
    auto word = core::text::trim(*verdict);
    if (word == "approved" || word == "approve") return Review::approved;
    if (word == "changes" || word == "request_changes") return Review::changes;
    return Review::no_verdict;
}

Checks checks_on_record(const std::vector<nlohmann::json>& checks) {
    Checks out;
    bool passed = false;
    for (const auto& check : checks) {
        std::string name = "a check";
        std::string result;
        if (check.is_string()) {
            name = check.get<std::string>();
        } else if (check.is_object()) {
            if (auto n = check.find("check"); n != check.end() && n->is_string()) name = n->get<std::string>();
            result = core::text::lower_ascii(core::text::trim(text_member(check, "result")));
        }
        if (result.starts_with("fail")) out.failing.push_back(std::move(name));
        else if (result.starts_with("pass")) passed = true;
    }
    if (!out.failing.empty()) out.state = Checks::State::failed;
    else if (passed) out.state = Checks::State::passed;
    return out;
}

std::string schedule_state(const schedules::AgentSchedule& schedule, Timestamp now) {
    if (schedule.outcome) {
        const auto& outcome = *schedule.outcome;
        auto status = text_member(outcome, "status");
        auto reason = text_member(outcome, "reason");
        if (status == "skipped") return "skipped: " + reason;
        if (status == "ran") {
            std::string out = "ran";
            if (outcome.is_object()) {
                if (auto sha = outcome.find("merge_sha"); sha != outcome.end() && sha->is_string())
                    out += ", merge commit " + short_sha(sha->get_ref<const std::string&>());
            }
            if (!reason.empty()) out += ": " + reason;
            return out;
        }
        return "failed: " + reason;
    }
    if (schedule.run_id || schedule.fired) return "running now";
    if (!schedule.enabled) return "paused";
    auto when = schedule.next_run_at ? schedule.next_run_at : schedule.run_at;
    if (schedule.on_event)
        return fmt::format("waits for {} (gives up {})", event_label(*schedule.on_event),
                           when ? core::format_utc(*when, kTimePattern) : std::string("later"));
    if (when && *when > now) return "runs at " + core::format_utc(*when, kTimePattern);
    return "runs now";
}

std::string lower_first(std::string_view text) {
    if (text.empty()) return {};
    std::size_t end = 0;
    core::text::next_code_point(text, end);
    return core::text::lower(text.substr(0, end)) + std::string(text.substr(end));
}

std::string outcome_line(const ActionSpec& spec, const Outcome& outcome) {
    switch (outcome.status) {
        case OutcomeStatus::ran:
            if (outcome.merge_sha) return fmt::format("{}, merge commit {}", spec.done_line(), short_sha(*outcome.merge_sha));
            if (outcome.reason.empty()) return spec.done_line();
            return fmt::format("{}: {}", spec.done_line(), outcome.reason);
        case OutcomeStatus::skipped:
            return fmt::format("Skipped: {}, because {}", lower_first(spec.title()), outcome.reason);
        case OutcomeStatus::failed: break;
    }
    return fmt::format("Could not {}: {}", lower_first(spec.title()), outcome.reason);
}

std::optional<std::string> merged_pr_url(const ActionSpec& spec, const Outcome& outcome,
                                         const std::optional<std::string>& pr_url) {
    if (spec.kind != ActionKind::merge || outcome.status != OutcomeStatus::ran || !pr_url) return std::nullopt;
    auto pr = git_names::TrackedPr::parse(*pr_url);
    if (!pr || pr->number != spec.number || !same_ascii_case(pr->repo, spec.repo)) return std::nullopt;
    return pr_url;
}

std::expected<std::vector<std::string>, std::string> clean_repos(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    std::vector<std::string> seen;  // lowered
    for (const auto& entry : entries) {
        auto name = core::text::trim(entry);
        while (name.starts_with(kGithubPrefix)) name.remove_prefix(kGithubPrefix.size());
        while (name.ends_with('/')) name.remove_suffix(1);
        if (name.empty()) continue;
        auto slash = name.find('/');
        if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos ||
            !repo_part(name.substr(0, slash)) || !repo_part(name.substr(slash + 1)))
            return std::unexpected(fmt::format("{} is not a repository name like owner/repo.", name));
        auto lowered = core::text::lower_ascii(name);
        if (std::ranges::find(seen, lowered) != seen.end()) continue;
        seen.push_back(std::move(lowered));
        kept.emplace_back(name);
    }
    if (kept.size() > kMaxRuleRepos)
        return std::unexpected(fmt::format("An approved action can name at most {} repositories.", kMaxRuleRepos));
    return kept;
}

}  // namespace nubo::pr_actions
