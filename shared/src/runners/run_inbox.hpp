#pragma once
// The inbox items a run works on (runner_run_inbox), and how they settle with it: finished with
// the run, or put back for another attempt.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// Links the items to the run, one statement each, in order; a link that exists stays as it is.
// On a session outside a transaction the links made before a failure stay.
Result<void> mark_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::vector<std::int64_t>& items);

// Sets the run's items to `status` with the error (none clears it), stamping done_at only for
// "done". A clarification hand-off that is not being processed stays as it is.
Result<void> finish_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::string& status,
                                 const std::optional<std::string>& error);

// Puts the run's items back after it failed with `error`, by the inbox's retry rules: an item
// waits for the time a recognised limit resets (its attempt not counted), fails for good after
// three attempts or when the back-end failed to start, and is otherwise pending again.
Result<void> requeue_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::string& error);

}  // namespace nubo::runners
