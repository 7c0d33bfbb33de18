#pragma once
// Guest threads: a person other than an agent's owner talks to the agent in a thread of their own,
// marked on messages and events by "thread_user_id". Also the guest prompt, the owner's board
// items an answer to a guest asks for, and the person's setting that lets a mention wake their
// main agent.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::events {
struct WorldEvent;
}

namespace nubo::guests {

// A guest's inbox item as the claim of pending guest work returns it.
struct GuestItem {
    std::int64_t id = 0;
    std::string kind;
    nlohmann::json payload;
    std::optional<Uuid> actor;  // the acting person of the item's event

    static GuestItem from_row(const core::db::Row& row);
};

// One request an answer to a guest puts on the owner's board.
struct BoardItem {
    std::string text;  // trimmed, never empty
    nlohmann::json proposals;
    std::optional<std::int16_t> priority;
};

// An answer with its board block taken out.
struct BoardSplit {
    std::string answer;
    std::vector<BoardItem> items;
};

inline constexpr std::size_t kMaxBoardItems = 3;

// The payload marked as belonging to the thread of `user` (a payload that is not an object
// becomes one); unchanged without a user.
nlohmann::json in_thread(nlohmann::json payload, const std::optional<Uuid>& user);

// An SQL condition over a message aliased `m`: its thread user (the "thread_user_id" of its meta,
// else its author when a person wrote it, else the owner of `agent`) is `user`. Both arguments
// are SQL expressions written by the caller, usually parameter markers.
std::string thread_filter(std::string_view agent, std::string_view user);

// An SQL condition over a message aliased `m` whose thread user (the "thread_user_id" of its meta,
// else its author when a person wrote it) is `user`, an SQL expression of the caller. A known
// viewer (the owner) also sees the messages that belong to no thread.
std::string thread_filter_known(bool known, std::string_view user);

// The metadata's "user_id" when it is a UUID.
std::optional<Uuid> asked_by_user(const nlohmann::json& meta);

// Whether the event lies outside the viewer's thread: true or false, or none when threads do not
// decide it (an event without an agent, or one that is no message and names no thread).
std::optional<bool> outside_thread(const events::WorldEvent& event, const Uuid& viewer, const std::set<Uuid>& own_agents);

// The first `limit` characters followed by "..." when the text is longer.
std::string clip(std::string_view text, std::size_t limit);

// The prompt of a side conversation with a guest, forked from the agent's memory; `where` says
// where they wrote ("in #design").
std::string guest_prompt(std::string_view owner, std::string_view guest, std::string_view where, std::string_view text,
                         std::string_view recent);

// The answer without its "<!-- board [...] board -->" block, and the first three usable items of
// that block.
BoardSplit split_board(std::string_view answer);

// Whether an "@" mention of the person wakes their main agent; false for nobody.
Result<bool> mention_wakes_main_in(core::db::Session& s, const Uuid& user);
// Changes nothing for nobody.
Result<void> set_mention_wakes_main_in(core::db::Session& s, const Uuid& user, bool value);

}  // namespace nubo::guests
