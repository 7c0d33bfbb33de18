#pragma once
// The context a back-end conversation holds: how much a model can take, whether a quest's task
// session starts as a fork of the main conversation, the automatic compaction or reset of a
// session, which standing context was already sent into it, and the openings of fresh sessions.
#include "shared/src/context/sent_context.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::context {

// How much of the main conversation a quest's task session carries.
enum class QuestContext { lean, automatic, full };

// "lean", "auto" or "full": the stored forms.
std::string_view text_of(QuestContext level);
// "lean", "auto" or "full" in any case and with blanks around; else the error for people.
std::expected<QuestContext, std::string> parse_quest_context(std::string_view text);
// The quest's own setting when it reads, else the agent's default when it reads, else lean.
QuestContext resolve_quest_context(std::optional<std::string_view> quest, std::string_view agent_default);

// None for a back-end that can compact a session ("claude", "codex", "omp"), else why not.
std::optional<std::string_view> compact_unsupported(std::string_view cli);

// The context window of a back-end and model, in tokens; none when unknown.
std::optional<std::int64_t> window(std::string_view cli, std::string_view model);
// From this many tokens a main conversation is too large to fork (70% of the window).
std::int64_t fork_limit(std::string_view cli, std::string_view model);
// Below this many tokens the auto mode forks (50% of the window).
std::int64_t auto_fork_limit(std::string_view cli, std::string_view model);
bool fork_too_large(std::int64_t tokens, std::string_view cli, std::string_view model);
bool level_allows_fork(QuestContext level, std::int64_t tokens, std::string_view cli, std::string_view model);
// The known count, else bytes / 4.
std::int64_t estimated_tokens(std::int64_t known, std::int64_t bytes);
// 70% of the window; none when it is unknown.
std::optional<std::int64_t> default_auto_tokens(std::string_view cli, std::string_view model);

enum class AutoAction { compact, reset };
std::string_view as_str(AutoAction action);
// The note that a reset stood in for a compaction this back-end cannot do; none otherwise.
std::optional<std::string> fallback_reason(AutoAction action, std::string_view cli);

// A session's automatic context setting: from `tokens` on, compact or reset it.
struct AutoContext {
    std::optional<std::int64_t> tokens{};  // none: off
    AutoAction action = AutoAction::compact;

    // What to do now; a back-end that cannot compact is reset instead.
    std::optional<AutoAction> due(std::int64_t session_tokens, bool pending, std::string_view cli) const;
};

// The threshold to store (none: off), or the error for people.
std::expected<std::optional<std::int64_t>, std::string> valid_auto_tokens(std::optional<std::int64_t> threshold,
                                                                          std::optional<std::int64_t> max_tokens);

// A change of the automatic setting as people send it.
struct AutoPatch {
    enum class Tokens { unchanged, turn_off, set };
    Tokens tokens = Tokens::unchanged;
    std::int64_t set_to = 0;
    std::optional<AutoAction> action{};  // none: unchanged
};
// {"auto_context_tokens": n or null, "auto_context_action": "compact" or "reset"}, at least one.
std::expected<AutoPatch, std::string> parse_auto_patch(const nlohmann::json& body);

// The inbox items that ask for a compaction, and the others, each in the order given.
std::pair<std::vector<inbox::InboxItem>, std::vector<inbox::InboxItem>> partition_compact_items(
    std::vector<inbox::InboxItem> items);

// Why a quest's task session starts without the main conversation.
enum class FreshWhy { new_quest, lost };
std::string intro(FreshWhy why, std::string_view name, std::string_view cli);
std::string lost_intro(std::string_view name, std::string_view cli, bool worktree_has_work);
std::string fresh_intro(std::string_view name, std::string_view cli, bool too_long, std::int64_t tokens);
std::string lean_intro(std::string_view name, std::string_view cli, std::optional<std::string_view> persona,
                       std::optional<std::string_view> extra);
// The text from the first "[task session" on (all of it without one).
std::string_view quest_brief(std::string_view text);
// The text with the forked session's opening replaced by the unforked one.
std::string unforked(std::string_view text);

}  // namespace nubo::context
