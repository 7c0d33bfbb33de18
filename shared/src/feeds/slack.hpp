#pragma once
// Slack as a person's desktop capture reports it: the notifications it saw, which become world
// events for the person's agents, and the channels and threads those agents watch.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::feeds {

inline constexpr std::size_t kMostSlackNotifications = 50;

// A Slack conversation id: 2 to 32 digits and capital letters beginning with C, D or G.
bool conversation_id(std::string_view text);
// 2 to 32 digits and capital letters.
bool slack_id(std::string_view text);
// 1 to 12 digits, a dot and exactly 6 digits.
bool slack_ts(std::string_view text);

struct SlackNotification {
    std::string kind{};  // "dm", "thread", "mention", "watched" or "highlight"
    std::string team_id{};
    std::string team{};
    std::string channel_id{};
    std::string channel_name{};
    std::string ts{};
    std::optional<std::string> thread_ts{};
    std::string author{};
    std::string author_id{};
    std::string text{};
    std::string permalink{};

    // None when well formed, else the first fault as a sentence.
    std::optional<std::string> validate() const;
    // The event payload for the owner.
    nlohmann::json payload(const Uuid& owner) const;

    static SlackNotification read_json(core::json::Reader& r);
};

// The body of an upload; other keys are ignored.
struct SlackBatch {
    std::vector<SlackNotification> notifications{};
    static SlackBatch read_json(core::json::Reader& r);
};

struct WatchedChannel {
    std::string channel_id{};
    std::optional<std::string> team_id{};
    void write_json(core::json::ObjectWriter& w) const;
};
struct WatchedThread {
    std::string channel_id{};
    std::string thread_ts{};
    std::optional<std::string> team_id{};
    std::string since{};  // seconds since the epoch with six decimals
    void write_json(core::json::ObjectWriter& w) const;
};
struct SlackWatchTargets {
    std::vector<WatchedChannel> channels{};
    std::vector<WatchedThread> threads{};
    void write_json(core::json::ObjectWriter& w) const;
};

// Records one notification the owner's desktop captured, once per message while its seen row
// lives (30 days). False when skipped: the owner takes Slack only from the app, or it was seen.
Result<bool> record_slack_in(core::db::Session& s, const Uuid& owner, const SlackNotification& notification);

// The channels and threads the owner's active agents watch, newest watch first, at most 200.
Result<SlackWatchTargets> slack_watch_targets_in(core::db::Session& s, const Uuid& owner);

}  // namespace nubo::feeds
