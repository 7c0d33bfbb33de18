#pragma once
// Carrying on the work that a withdrawn queued follow-up was holding back. When such a follow-up
// is withdrawn, its `carries_on` names the earlier completed follow-up whose settling it held
// back; whoever takes the CarryOn does that work and then completes it. At most one holder at a
// time: a session-level advisory lock on the withdrawn run, held on a connection of the CarryOn's
// own (outside the pool) and released when that connection closes.
#include "core/db/session.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::world {
class WorldStore;
}

namespace nubo::runs {

class CarryOn {
public:
    // For the holders that work for devices (the withdrawal of a queued run, the lease janitor)
    // `for_devices` is true: only sessions on a device qualify, and only while the earlier run
    // holds no live lease; the world worker takes the sessions without one. None when another
    // holder has it or there is nothing to carry on.
    static core::Task<Result<std::optional<CarryOn>>> take(const world::WorldStore& store, Uuid withdrawn,
                                                           bool for_devices);

    CarryOn(CarryOn&&) noexcept = default;
    CarryOn& operator=(CarryOn&&) noexcept = default;
    CarryOn(const CarryOn&) = delete;
    CarryOn& operator=(const CarryOn&) = delete;
    // Dropping it releases the lock and closes the connection, leaving the mark for a later
    // holder.
    ~CarryOn();

    const Uuid& withdrawn() const { return withdrawn_; }
    const Uuid& carries_on() const { return carries_on_; }

    // Clears the mark, while it still names the earlier run, and wakes the run loop and the
    // session's device (NOTIFY session_runs with the withdrawn run, runner_jobs with the device)
    // at the commit; then closes the connection. On an error the mark stays.
    static core::Task<Result<void>> complete(CarryOn carry_on);

private:
    CarryOn(core::db::Conn conn, const Uuid& withdrawn, const Uuid& carries_on)
        : conn_(std::move(conn)), withdrawn_(withdrawn), carries_on_(carries_on) {}

    core::db::Conn conn_;
    Uuid withdrawn_;
    Uuid carries_on_;
};

}  // namespace nubo::runs
