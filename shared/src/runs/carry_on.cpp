#include "shared/src/runs/carry_on.hpp"

#include "core/db/pool.hpp"
#include "shared/src/world/store.hpp"

#include <string_view>

namespace nubo::runs {

namespace {

constexpr std::string_view kTryLock =
    "SELECT pg_try_advisory_lock(hashtextextended('nubo-carry-on:' || $1::text, 0))";
// Released before the connection closes: a closed connection's server process lets go of its
// locks only when it exits, a moment later, and the next taker must not find it still held.
constexpr std::string_view kUnlock =
    "SELECT pg_advisory_unlock(hashtextextended('nubo-carry-on:' || $1::text, 0))";

// A device's earlier run may still be settling under its lease; the held-back work waits for it.
constexpr std::string_view kCarriesOn = R"sql(
    SELECT w.carries_on FROM session_runs w JOIN agent_sessions s ON s.id = w.session_id
     WHERE w.id = $1 AND w.carries_on IS NOT NULL AND (s.runner_id IS NOT NULL) = $2
       AND (NOT $2 OR NOT EXISTS (SELECT 1 FROM runner_leases l
                                   WHERE l.run_id = w.carries_on AND l.status IN ('active', 'finishing'))))sql";

constexpr std::string_view kClearMark = R"sql(
    UPDATE session_runs w SET carries_on = NULL FROM agent_sessions s
     WHERE w.id = $1 AND w.carries_on = $2 AND s.id = w.session_id
    RETURNING s.runner_id)sql";

constexpr std::string_view kNotify = "SELECT pg_notify($1, $2)";

}  // namespace

core::Task<Result<std::optional<CarryOn>>> CarryOn::take(const world::WorldStore& store, Uuid withdrawn,
                                                          bool for_devices) {
    const auto& pool = store.pool();
    auto acquire = [&]() -> Result<std::optional<CarryOn>> {
        auto conn = NUBO_TRY(pool.open_own());
        if (!NUBO_TRY(conn.query_scalar<bool>(kTryLock, withdrawn))) return std::optional<CarryOn>{};
        auto row = NUBO_TRY(conn.query_opt(kCarriesOn, withdrawn, for_devices));
        if (!row) {
            NUBO_TRY(conn.query_scalar<bool>(kUnlock, withdrawn));
            return std::optional<CarryOn>{};
        }
        auto carries_on = row->get<Uuid>("carries_on");
        return std::optional<CarryOn>(CarryOn(std::move(conn), withdrawn, carries_on));
    };
    co_return co_await core::blocking(acquire);
}

CarryOn::~CarryOn() {
    // Closing alone would release the lock too, but only once the server process has exited.
    if (conn_.native_handle()) (void)conn_.query_scalar<bool>(kUnlock, withdrawn_);
}

core::Task<Result<void>> CarryOn::complete(CarryOn carry_on) {
    auto finish = [&]() -> Result<void> {
        auto done = carry_on.conn_.transaction([&](core::db::Tx& tx) -> Result<void> {
            auto row = NUBO_TRY(tx.query_opt(kClearMark, carry_on.withdrawn_, carry_on.carries_on_));
            if (!row) return {};
            NUBO_TRY(tx.exec(kNotify, "session_runs", core::to_string(carry_on.withdrawn_)));
            if (auto device = row->get_opt<Uuid>("runner_id"))
                NUBO_TRY(tx.exec(kNotify, "runner_jobs", core::to_string(*device)));
            return {};
        });
        { auto closing = std::move(carry_on); }
        return done;
    };
    co_return co_await core::blocking(finish);
}

}  // namespace nubo::runs
