#include "shared/src/feeds/stream_reads.hpp"

#include "core/db/session.hpp"
#include "shared/src/feeds/feeds.hpp"

#include <algorithm>

namespace nubo::feeds {

namespace {

using core::db::Session;

constexpr std::string_view kLogGap = R"sql(
    SELECT (SELECT COALESCE(MAX(seq), 0) FROM world_events WHERE org_id = $1) AS head,
           (SELECT COUNT(*) FROM (SELECT 1 FROM world_events WHERE org_id = $1 AND seq > $2 LIMIT $3) x) AS missed)sql";

// One snapshot for the page, its gap and the writers that could still fill the gap.
constexpr std::string_view kRepeatableRead = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";

// The lowest number in ($1, $2] that no visible event carries, over the whole log.
constexpr std::string_view kFirstGap = R"sql(
    SELECT MIN(c) AS gap FROM (
        SELECT $1::bigint + 1 AS c
        UNION ALL SELECT seq + 1 FROM world_events WHERE seq > $1 AND seq < $2
    ) g
    WHERE c <= $2 AND NOT EXISTS (SELECT 1 FROM world_events w WHERE w.seq = g.c))sql";

constexpr std::string_view kWriters =
    "SELECT COALESCE(array_agg(x::text::bigint), '{}') AS writers"
    " FROM pg_snapshot_xip(pg_current_snapshot()) x";

constexpr std::string_view kWritersDone =
    "SELECT NOT EXISTS (SELECT 1 FROM unnest($1::bigint[]) x"
    " WHERE pg_xact_status(x::text::xid8) = 'in progress') AS done";

constexpr std::string_view kStoredAfter =
    "SELECT COALESCE(array_agg(seq ORDER BY seq), '{}') AS stored FROM world_events"
    " WHERE org_id = $1 AND seq > $2 AND seq <= $3";

}  // namespace

Result<LogGap> log_gap_in(Session& s, const Uuid& org_id, std::int64_t cursor, std::int64_t count_limit) {
    auto row = NUBO_TRY(s.query_one(kLogGap, org_id, cursor, count_limit));
    return LogGap{row.get<std::int64_t>("head"), row.get<std::int64_t>("missed")};
}

Result<StreamPage> stream_page_in(Session& s, std::int64_t cursor, std::int64_t limit, const Uuid& org_id,
                                  std::int64_t settled) {
    NUBO_TRY(s.exec(kRepeatableRead));
    StreamPage page{.events = NUBO_TRY(events_after_in(s, cursor, limit, org_id)), .settled = settled};
    if (page.events.empty()) return page;
    auto top = page.events.back().seq;
    auto from = std::max(cursor, settled);
    if (from >= top) return page;
    auto gap = NUBO_TRY(s.query_one(kFirstGap, from, top)).get_opt<std::int64_t>("gap");
    if (gap) {
        auto writers = NUBO_TRY(s.query_one(kWriters)).get<std::vector<std::int64_t>>("writers");
        if (!writers.empty()) {
            std::erase_if(page.events, [&](const events::WorldEvent& e) { return e.seq >= *gap; });
            page.hold = Hold{std::move(writers), top};
            return page;
        }
    }
    // Every writer that could have filled a gap up to here has ended.
    page.settled = top;
    return page;
}

Result<StreamStart> stream_start_in(Session& s, const Uuid& org_id, std::int64_t head, std::int64_t lookback) {
    NUBO_TRY(s.exec(kRepeatableRead));
    StreamStart start{.cursor = head};
    if (NUBO_TRY(s.query_one(kWriters)).get<std::vector<std::int64_t>>("writers").empty()) return start;
    auto gap = NUBO_TRY(s.query_one(kFirstGap, std::max<std::int64_t>(head - lookback, 0), head)).get_opt<std::int64_t>("gap");
    if (!gap) return start;
    start.cursor = *gap - 1;
    start.stored = NUBO_TRY(s.query_one(kStoredAfter, org_id, start.cursor, head)).get<std::vector<std::int64_t>>("stored");
    return start;
}

Result<bool> writers_done_in(Session& s, const std::vector<std::int64_t>& writers) {
    return NUBO_TRY(s.query_one(kWritersDone, writers)).get<bool>("done");
}

}  // namespace nubo::feeds
