#include "api/src/wakes/runner_wakes.hpp"

#include "core/broadcast.hpp"

#include <boost/uuid/uuid_hash.hpp>

#include <mutex>
#include <unordered_map>

namespace nubo::wakes {

namespace detail {

// A watch cell: the latest wake counter and a version that changes with every update. The
// registry's map holds the sending side; each subscription counts as one receiving side.
struct Cell {
    std::mutex state_mutex;  // guards the four fields below
    std::uint64_t counter = 0;
    std::uint64_t version = 0;
    std::size_t receivers = 0;
    bool closed = false;
    core::Notify changed;

    void close() {
        {
            std::lock_guard g(state_mutex);
            closed = true;
        }
        changed.notify_waiters();
    }
};

struct Registry {
    std::mutex map_mutex;  // guards cells; held only for one operation's bookkeeping
    std::unordered_map<Uuid, std::shared_ptr<Cell>> cells;
};

namespace {

std::size_t live_receivers(Cell& cell) {
    std::lock_guard g(cell.state_mutex);
    return cell.receivers;
}

}  // namespace

}  // namespace detail

RunnerWakes::RunnerWakes() : registry_(std::make_shared<detail::Registry>()) {}

WakeSubscription RunnerWakes::subscribe(const Uuid& runner_id) const {
    std::lock_guard g(registry_->map_mutex);
    auto& cell = registry_->cells[runner_id];
    if (!cell) cell = std::make_shared<detail::Cell>();
    std::uint64_t seen = 0;
    {
        std::lock_guard c(cell->state_mutex);
        ++cell->receivers;
        seen = cell->version;
    }
    return WakeSubscription(runner_id, cell, seen, registry_);
}

void RunnerWakes::wake(const Uuid& runner_id) const {
    std::shared_ptr<detail::Cell> closing;
    std::shared_ptr<detail::Cell> woken;
    {
        std::lock_guard g(registry_->map_mutex);
        auto it = registry_->cells.find(runner_id);
        if (it == registry_->cells.end()) return;
        std::lock_guard c(it->second->state_mutex);
        if (it->second->receivers == 0) {
            closing = std::move(it->second);
            registry_->cells.erase(it);
        } else {
            ++it->second->counter;
            ++it->second->version;
            woken = it->second;
        }
    }
    if (closing) closing->close();
    if (woken) woken->changed.notify_waiters();
}

std::size_t RunnerWakes::entries() const {
    std::lock_guard g(registry_->map_mutex);
    return registry_->cells.size();
}

WakeSubscription::WakeSubscription(Uuid runner_id, std::shared_ptr<detail::Cell> cell, std::uint64_t seen,
                                   std::shared_ptr<detail::Registry> registry)
    : runner_id_(runner_id), cell_(std::move(cell)), seen_(seen), registry_(std::move(registry)) {}

WakeSubscription::WakeSubscription(WakeSubscription&& other) noexcept
    : runner_id_(other.runner_id_),
      cell_(std::move(other.cell_)),
      seen_(other.seen_),
      registry_(std::move(other.registry_)) {}

WakeSubscription::~WakeSubscription() {
    if (!cell_) return;
    // The receiving side goes before the registry is locked: a subscription that arrives in
    // between keeps the entry, since the count is read under the registry's lock.
    {
        std::lock_guard c(cell_->state_mutex);
        --cell_->receivers;
    }
    cell_.reset();
    std::shared_ptr<detail::Cell> closing;
    {
        std::lock_guard g(registry_->map_mutex);
        auto it = registry_->cells.find(runner_id_);
        if (it != registry_->cells.end() && detail::live_receivers(*it->second) == 0) {
            closing = std::move(it->second);
            registry_->cells.erase(it);
        }
    }
    if (closing) closing->close();
}

core::Task<bool> WakeSubscription::woken() {
    if (!cell_) co_return false;
    auto cell = cell_;
    bool changed = false;
    auto look = [&] {
        std::lock_guard c(cell->state_mutex);
        if (cell->version != seen_) {
            seen_ = cell->version;
            changed = true;
            return true;
        }
        return cell->closed;
    };
    co_await cell->changed.wait_until(look);
    co_return changed;
}

}  // namespace nubo::wakes
