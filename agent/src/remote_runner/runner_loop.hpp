#pragma once
// The heart of runner mode: asks the server for work with one poll, hands each job to a task of
// its own, keeps the heartbeat, paces itself between polls, and ends through a stop path.
#include "agent/src/remote_runner/github_feed/feed.hpp"
#include "agent/src/remote_runner/stop.hpp"
#include "agent/src/resources/budget.hpp"

#include "shared/src/runners/poll.hpp"

#include <chrono>
#include <optional>

namespace nubo::remote_runner {

// Whether a heartbeat goes with this poll: none accepted yet, 15 whole seconds since the last,
// or the disk-low or terminal value changed.
struct BeatClock {
    std::optional<std::chrono::steady_clock::time_point> last;
    bool disk_low = false;
    bool terminal = false;
    bool due(std::chrono::steady_clock::time_point now, bool disk_low_now, bool terminal_now) const;
};

// The offer of one poll, before the heartbeat: job kinds while a slot and a job uid are free.
struct Offer {
    bool conversation_free = false;
    bool workspace_free = false;
    bool disk_low = false;
    std::uint64_t free_uids = 0;
};
std::vector<std::string> offered_kinds(const Offer& offer);

// How long to wait after an answer without work: none when it carried work, 2 to 3 s when the
// server asked for a quick retry, else the idle wait (15 s when nothing or little was offered).
std::optional<std::chrono::milliseconds> pace_after(const runners::RunnerPolled& answer, bool idle_short);

// Runs until a stop message or a job's fatal error; the result is the stop path's. Each answered
// poll that decides the GitHub feed sets `feed_switch`.
core::Task<Result<>> runner_loop(RunnerApi api, std::filesystem::path root, resources::Budget budget,
                                 SharedRunningJobs running, outbox::Outbox outbox, StopChannel::Receiver stop,
                                 github_feed::FeedSwitch feed_switch);

}  // namespace nubo::remote_runner
