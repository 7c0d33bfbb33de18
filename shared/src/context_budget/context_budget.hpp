#pragma once
// How much a back-end session may hold before a request no longer goes into it unchanged, and the
// texts with which work is carried into a fresh session when the old one is full or lost.
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::context_budget {

// WORLD_COMPACT_TOKENS as a whole number (blanks around it allowed); none when unset or unreadable.
std::optional<std::int64_t> fixed_limit();
// The window less a safety margin (15%, at least 16,384 tokens), or 140,000 for an unknown
// window; a positive fixed limit can only lower it.
std::int64_t budget(std::string_view cli, std::string_view model);
// The size above which the agent's main session is compacted; none when the fixed limit is 0.
std::optional<std::int64_t> main_compact_limit(std::string_view cli, std::string_view model);
// The budget of one request; a follow-up gets at most 70% of the window.
std::int64_t request_budget_with(std::string_view kind, std::optional<std::int64_t> window,
                                 std::optional<std::int64_t> fixed);
// The tokens a request needs on top of the session's.
std::int64_t need(std::int64_t tokens, std::int64_t bytes);
// The request and the 40,000 tokens of a fresh session's opening stay below the budget.
bool fits_fresh(std::int64_t bytes, std::int64_t budget);
// Job building weighs the request before it goes into an existing back-end conversation.
bool checks_before_sending(std::string_view kind, bool has_fork_from, bool has_cli_session);
// A run of this kind goes on once in a fresh session when its session ran out of context or was lost.
bool recovers(std::string_view kind);

// The line that tells people how a run's context was handled, from its context_path and
// context_note; none when it was not touched.
std::optional<std::string> context_line(std::string_view path, const nlohmann::json& note);
// The report block of an answer: from its last "<!-- report" to the "report -->" after it (or to
// the end); none without one.
std::optional<std::string_view> report_block(std::string_view answer);

std::string recovery_intro(std::string_view name, std::string_view cli);
std::string checkpoint_intro(std::string_view name, std::string_view cli, std::int64_t tokens, std::int64_t limit);

enum class PrState { open, merged, closed };
std::string pr_line(std::string_view url, PrState state);

// Trimmed; more than `n` characters are cut to the first `n` and " [...]".
std::string clip(std::string_view text, std::size_t n);
// Trimmed; more than `n` characters are cut to "[...] " and the last `n`.
std::string clip_tail(std::string_view text, std::size_t n);
// One line of at most 200 characters for one step of a run, "label: what it did".
std::string step_line(std::optional<std::string_view> label, std::string_view text);

// What a continued session already did, from rows read newest first, put oldest first: the
// messages it posted as "msg:" and the first 8 hex digits of their ids, and its steps as lines.
std::vector<std::string> message_refs(const std::vector<Uuid>& newest_first);
std::vector<std::string> step_lines(
    const std::vector<std::pair<std::optional<std::string>, std::string>>& newest_first);

// The bounded summary of where the work stands that opens a fresh session.
struct Handoff {
    std::string head{};
    std::vector<std::string> done{};
    std::vector<std::string> posted{};
    std::vector<std::string> steps{};  // oldest first, each a step_line
    std::vector<std::pair<std::string, std::string>> conversation{};  // requests with their answers, oldest first
    std::optional<std::string> first_brief{};
    std::optional<std::string> worktree{};
    std::optional<std::string> last_report{};
    std::optional<std::string> note{};
    std::optional<std::pair<std::string, std::string>> latest{};  // a heading and the latest request

    std::string render() const;
};

}  // namespace nubo::context_budget
