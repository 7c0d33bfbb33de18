#pragma once
// A device saying it is alive: its presence and capabilities recorded (the row written at most
// every 20 seconds while nothing changes), and queued runs held back while its disk is low.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/runner_view.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// Records the device as seen with these capabilities (a paused device stays paused): written only
// when its status, its capabilities or a 20 seconds old sighting ask for it, else read as stored.
// None when the device is revoked or its owner is no longer a writer or an administrator.
Result<std::optional<RunnerView>> record_presence_in(core::db::Session& s, const Uuid& runner_id,
                                                     const nlohmann::json& capabilities);

// Holds the device's queued quest, follow-up, review and publish runs while its disk is low (those
// of a session with a running run go on), and releases them when it is not, each change with its
// run.waiting event. The number of runs changed.
Result<std::size_t> set_disk_wait_in(core::db::Session& s, const Uuid& runner_id, bool disk_low);

}  // namespace nubo::runners
