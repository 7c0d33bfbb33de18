#pragma once
// What a device's full poll looks up besides work: whether it runs its owner's GitHub feed, the
// screen and app switches, clean-up requests (each taken once), and the next due pull-request check.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// This Mac is the first (oldest) of its owner's live Macs that offer the feed, and the owner, not
// disabled, has switched the feed on. At most one Mac of a person runs the feed.
Result<bool> runs_github_feed_in(core::db::Session& s, const Uuid& runner_id);

struct DeviceSwitches {
    bool screen = false;
    bool apps = false;
};
// The device's screen_access and app_control; both false when the row is gone.
Result<DeviceSwitches> device_switches_in(core::db::Session& s, const Uuid& runner_id);

// Which clean-up the owner may have asked a device for.
enum class CleanUp { workspaces, caches };
// Takes the request: true once, when one was pending.
Result<bool> take_clean_up_in(core::db::Session& s, const Uuid& runner_id, CleanUp which);

// A pull-request check due now, handed out with its next time already set `period_secs` ahead.
struct DueCheck {
    Uuid task_id{};
    std::string pr_url{};
    Timestamp observed_at{};
};
// The device's most overdue merge check (those never checked first), for a quest with a pull
// request whose agent is its owner's, placed on it and not paused; the device must be online.
Result<std::optional<DueCheck>> claim_pr_check_in(core::db::Session& s, const Uuid& runner_id, double period_secs);

}  // namespace nubo::runners
