#pragma once
// The GitHub notifications feed of a runner on the person's Mac: follows the person's
// notifications with the gh login while the server has the feed switched on, and keeps the
// capabilities report told whether it can work.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/github_feed/poll.hpp"
#include "agent/src/remote_runner/github_feed/state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace nubo::remote_runner::github_feed {

// The switch the control loop sets from the poll answers: 0 not yet known, 1 off, 2 on.
using FeedSwitch = std::shared_ptr<std::atomic<std::uint8_t>>;
inline constexpr std::uint8_t kSwitchUnknown = 0;
inline constexpr std::uint8_t kSwitchOff = 1;
inline constexpr std::uint8_t kSwitchOn = 2;

// The sentence shown while no token is found.
inline constexpr std::string_view kNotSignedIn = "gh is not signed in on this Mac";

// GH_TOKEN, else GITHUB_TOKEN (each trimmed, when not blank), else the gh login's token. Blocks.
std::optional<std::string> token();
// token() on the blocking pool.
core::Task<std::optional<std::string>> host_token();
// The GitHub login the token belongs to.
core::Task<Result<std::string>> whoami(const core::http::Client& http, const std::string& token);

// The control loop's memory between turns.
struct FeedLoop {
    core::http::Client http;
    RunnerApi api;
    std::filesystem::path root;
    FeedState state{};
    bool on = false;
    std::optional<std::pair<std::string, std::string>> cached_login{};  // token, login
    std::optional<std::chrono::steady_clock::time_point> probed_at{};
    std::uint32_t failures = 0;

    // One turn with the switch as read; the wait before the next.
    core::Task<std::chrono::seconds> turn(std::uint8_t feed_switch);
    // Reports, logs and counts a poll's outcome; the wait before the next turn.
    std::chrono::seconds after_poll(const Outcome& outcome, const std::optional<std::string>& login);
};

// Loads the state, waits 5 seconds, then turns for as long as the process lives.
core::Task<void> run(RunnerApi api, std::filesystem::path root, FeedSwitch feed_switch);
// Starts run() unless WORLD_GITHUB_FEED is exactly "0", "off" or "false".
void spawn(const core::Executor& ex, RunnerApi api, std::filesystem::path root, FeedSwitch feed_switch);

}  // namespace nubo::remote_runner::github_feed
