#pragma once
// The in-process registry through which any part of the server asks a device to look for work.
// Each open wake stream of a device holds a subscription; a wake makes every such stream send one
// event. It holds no work and no history: a wake for a device without an open stream is dropped,
// and the device finds the work at its next poll.
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <memory>

namespace nubo::wakes {

namespace detail {
struct Registry;
struct Cell;
}  // namespace detail

class WakeSubscription;

// A cheap handle; every copy refers to the one registry.
class RunnerWakes {
public:
    RunnerWakes();

    // Never fails. Wakes that came before it are not delivered to it.
    WakeSubscription subscribe(const Uuid& runner_id) const;
    // Never fails and never waits on anything but the registry's mutex. Wakes that arrive before
    // a stream looks again are seen as one.
    void wake(const Uuid& runner_id) const;
    // Devices with an entry: at least one subscription (or one released a moment ago).
    std::size_t entries() const;

private:
    std::shared_ptr<detail::Registry> registry_;
};

class WakeSubscription {
public:
    WakeSubscription(WakeSubscription&& other) noexcept;
    WakeSubscription& operator=(WakeSubscription&&) = delete;
    WakeSubscription(const WakeSubscription&) = delete;
    WakeSubscription& operator=(const WakeSubscription&) = delete;
    // Unregisters: the device's entry goes with its last subscription.
    ~WakeSubscription();

    // True once the device was woken since this subscription last looked; false when its cell was
    // closed or the subscription holds none.
    core::Task<bool> woken();

private:
    friend class RunnerWakes;
    WakeSubscription(Uuid runner_id, std::shared_ptr<detail::Cell> cell, std::uint64_t seen,
                     std::shared_ptr<detail::Registry> registry);

    Uuid runner_id_;
    std::shared_ptr<detail::Cell> cell_;
    std::uint64_t seen_ = 0;
    std::shared_ptr<detail::Registry> registry_;
};

}  // namespace nubo::wakes
