#pragma once
// Before a request goes into an existing back-end conversation: whether it still fits the
// conversation's budget, and when it does not, a native compaction first or a fresh conversation
// carried on from a checkpoint.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::context_budget {

struct PreparedRequest {
    enum class Kind { unchanged, compact_first, replaced };
    Kind kind = Kind::unchanged;
    std::optional<std::string> prompt{};  // replaced: the checkpoint prompt now on the run
};

// Why the request was handled so, merged into the run's context_note.
struct BudgetNote {
    std::int64_t need = 0;
    std::int64_t budget = 0;
    std::optional<std::int64_t> window{};
    std::int64_t used = 0;
    bool reported = false;
    bool compacted_last = false;

    nlohmann::json to_value() const;
};

// Weighs the run's request. Compacting marks the run "native" and clears what the conversation was
// sent; continuing fresh locks the run, then its session, and (while the run is still queued or
// running and the session not archived) forgets the conversation and puts the checkpoint prompt on
// the run, marked "checkpoint". Nothing is written when the request fits.
Result<PreparedRequest> prepare_request_in(core::db::Session& s, const Uuid& run_id);

}  // namespace nubo::context_budget
