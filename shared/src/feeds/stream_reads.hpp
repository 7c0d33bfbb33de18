#pragma once
// The live stream's reads of the event log. Sequence numbers are taken at insert and events
// commit in any order, so a number below one already read may still arrive; a page therefore
// stops at such a gap while a writer that could fill it is still running.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::feeds {

// The organisation's newest sequence number (0 without events) and how many of its events lie
// after `cursor`, counted up to `count_limit`.
struct LogGap {
    std::int64_t head = 0;
    std::int64_t missed = 0;
};
Result<LogGap> log_gap_in(core::db::Session& s, const Uuid& org_id, std::int64_t cursor, std::int64_t count_limit);

// Writers still running when a page was read, and the number up to which their end settles
// every gap.
struct Hold {
    std::vector<std::int64_t> writers{};
    std::int64_t through = 0;
};

struct StreamPage {
    std::vector<events::WorldEvent> events{};  // ascending; cut before the first unsettled gap
    std::optional<Hold> hold{};                // set when the page was cut
    std::int64_t settled = 0;                  // no gap at or below this number can still fill
};

// At most `limit` events of the organisation after `cursor`. Gaps at or below `settled` are
// known to be final. Runs in its own snapshot: call it first in a transaction.
Result<StreamPage> stream_page_in(core::db::Session& s, std::int64_t cursor, std::int64_t limit, const Uuid& org_id,
                                  std::int64_t settled);

// Where a stream that replays nothing starts, for a log whose newest number is `head`. While
// writers are in progress, a number at or below the head may still commit: the stream then starts
// below the lowest missing number within `lookback` of the head and skips the events that were
// stored already when it started, so that a late one is still sent.
struct StreamStart {
    std::int64_t cursor = 0;
    std::vector<std::int64_t> stored{};  // the organisation's events in (cursor, head], ascending
};
Result<StreamStart> stream_start_in(core::db::Session& s, const Uuid& org_id, std::int64_t head,
                                    std::int64_t lookback);

// Whether every one of the writers has committed or rolled back.
Result<bool> writers_done_in(core::db::Session& s, const std::vector<std::int64_t>& writers);

}  // namespace nubo::feeds
