#pragma once
// Agents' inboxes: the record of one item, the rules that say when an agent is ready for a turn
// or has urgent work, the statement that puts failed items back with their retry rules, and the
// store operations that end, return and retry items.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::inbox {

// One agent_inbox row as the turn code reads it; error, done_at, guest and retry_at stay in the
// table.
struct InboxItem {
    std::int64_t id = 0;
    Uuid agent_id{};
    std::string kind;
    std::optional<std::int64_t> event_seq;
    nlohmann::json payload;
    std::string status;  // "pending", "processing", "done" or "failed"
    std::int32_t attempts = 0;
    Timestamp created_at{};

    static InboxItem from_row(const core::db::Row& row);
};

// The select list of every statement that returns InboxItems.
inline constexpr std::string_view kInboxColumns = "id, agent_id, kind, event_seq, payload, status, attempts, created_at";

// An item that asks for the agent's main session to start afresh.
bool is_reset_item(const InboxItem& item);
// (reset items, the others), each in the given order.
std::pair<std::vector<InboxItem>, std::vector<InboxItem>> partition_reset_items(std::vector<InboxItem> items);

// A condition on the agent row named `alias` (an alias of the caller's statement, never outside
// text): it has pending work that may start now. Slack and GitHub items are gathered until six
// seconds pass without a new one, but never held longer than thirty seconds.
std::string inbox_ready_sql(std::string_view alias);

// A condition on the agent row named `alias`: a pending item names an urgent quest.
std::string urgent_inbox_sql(std::string_view alias);

// An UPDATE that requeues the rows chosen by `filter` (written by the caller, may use $1) after a
// failure: $2 is the error text, $3 an optional retry time. With a retry time on an item younger
// than three days the item waits for it and keeps its attempt; otherwise the third attempt, or a
// back-end that failed to start, fails it for good, and any other failure waits 60 s per attempt
// (the retry-delay trigger). A finished item that carries a clarification hand-off is never
// touched.
std::string requeue_inbox_sql(std::string_view filter);

// Finishes the listed items with "done" or "failed", except a clarification hand-off that is not
// being processed.
Result<void> finish_inbox_in(core::db::Session& s, const std::vector<std::int64_t>& ids, const std::string& status,
                             const std::optional<std::string>& error);
// Hands processing items back, ready at once, without counting the claim as an attempt.
Result<void> repend_inbox_in(core::db::Session& s, const std::vector<std::int64_t>& ids);
// Requeues the items after a failure with the retry rules of requeue_inbox_sql.
Result<void> requeue_inbox_in(core::db::Session& s, const std::vector<std::int64_t>& ids, const std::string& error);
// Seconds until the next burst of pending Slack or GitHub items settles (6 s after its newest
// item or 30 s after its oldest, whichever comes first), over the given agent or all, and only
// agents without a device when `deviceless`; none when no burst is still settling.
Result<std::optional<double>> inbox_settle_secs_in(core::db::Session& s, const std::optional<Uuid>& agent,
                                                   bool deviceless);
// Claims up to `limit` of the agent's ready items for its next turn (processing, one more
// attempt), sorted by id. Quest assignments that a task run already started are closed first.
// Items from Slack, GitHub and web feeds wait while a message the owner wrote is ready.
Result<std::vector<InboxItem>> take_pending_inbox_in(core::db::Session& s, const Uuid& agent, std::int64_t limit);
// The agent's current turn is led by an item from Slack, GitHub or a web feed.
Result<bool> outside_led_now_in(core::db::Session& s, const Uuid& agent_id);

}  // namespace nubo::inbox
