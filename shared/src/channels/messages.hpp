#pragma once
// Reading a channel's messages: pages of its timeline (top-level messages only), one thread, the
// thread an agent's current work belongs to; and a person's read position with the mention bell
// items it clears.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/channels/channel.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::channels {

// Top-level messages, oldest first: the first `limit` after `after`; else the last `limit`
// before `before`; else the newest `limit`. `after` wins when both are given.
Result<std::vector<ChannelMessage>> channel_messages_page_in(core::db::Session& s, const Uuid& channel,
                                                             const std::optional<std::int64_t>& after,
                                                             const std::optional<std::int64_t>& before,
                                                             std::int64_t limit);
Result<std::vector<ChannelMessage>> channel_messages_in(core::db::Session& s, const Uuid& channel,
                                                        const std::optional<std::int64_t>& after, std::int64_t limit);

// The root (when `root` is a top-level message of the channel) and then the newest `limit` of
// its replies in ascending order, `include` among them whatever its age.
Result<std::vector<ChannelMessage>> channel_thread_with_reply_in(core::db::Session& s, const Uuid& channel,
                                                                 std::int64_t root, std::int64_t limit,
                                                                 const std::optional<std::int64_t>& include);
Result<std::vector<ChannelMessage>> channel_thread_in(core::db::Session& s, const Uuid& channel, std::int64_t root,
                                                      std::int64_t limit);

// The thread root of a message of the channel (itself for a root); none when the channel has no
// such message.
Result<std::optional<std::int64_t>> channel_thread_root_in(core::db::Session& s, const Uuid& channel,
                                                           std::int64_t message);

// One message; none when it is gone.
Result<std::optional<ChannelMessage>> channel_message_in(core::db::Session& s, std::int64_t id);

// The thread of the channel that the agent's claimed work answers: a mention made in a thread, or
// a clarification continuation of its owner in that channel; the newest such item decides.
Result<std::optional<std::int64_t>> open_channel_thread_in(core::db::Session& s, const Uuid& agent,
                                                           const Uuid& channel);

// Raises the person's read position (never lowers it) and clears their mention bell items of the
// channel up to `last_read` (this number, not the stored one).
Result<void> mark_channel_read_in(core::db::Session& s, const Uuid& user, const Uuid& channel, std::int64_t last_read);

}  // namespace nubo::channels
