#pragma once
// What people and agents write to name a Slack channel or message: a message link, a channel id
// or "#name"; the forms of Slack's ids and time stamps; the match a Slack watch stores; and the
// channel a name stands for in the person's captured Slack traffic.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::slack {

struct SlackRef {
    enum class Kind { message, channel_id, channel_name };
    Kind kind = Kind::channel_id;
    std::string channel;                   // the id, or the lower-case name without "#"
    std::optional<std::string> ts{};       // a message's time stamp
    std::optional<std::string> thread{};   // its thread's time stamp, for a reply
    std::optional<std::string> link{};     // the message link as given
};

// 2 to 32 upper-case ASCII letters and digits, beginning with C, D or G.
bool conversation_id(std::string_view text);
// 1 to 12 digits, ".", then exactly 6 digits.
bool slack_ts(std::string_view text);
// "p" and 7 to 18 digits: the time stamp with "." before the last 6.
std::optional<std::string> ts_from_p(std::string_view segment);
std::optional<SlackRef> parse_slack_ref(std::string_view text);
// {"slack_channel_id": channel} with "thread_root" when given.
nlohmann::json watch_match(std::string_view channel, const std::optional<std::string>& thread_root);
// The id of the channel of that lower-case name in the person's Slack events of the last 30 days,
// the newest first; none when no event names it with a valid id.
Result<std::optional<std::string>> channel_named_in(core::db::Session& s, const Uuid& person, std::string_view name);

}  // namespace nubo::slack
