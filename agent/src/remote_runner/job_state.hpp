#pragma once
// What one job's driver shares with its work: the flags that tell whether the back-end ran and
// was checkpointed, the session id the back-end announced, the follow-ups that went into the
// work, and the signal that a key of the job changed. Everything lives as long as its last holder.
#include "core/broadcast.hpp"
#include "core/uuid.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nubo::remote_runner {

// The back-end's latest session id, written by the event forwarder.
struct SessionSlot {
    std::optional<std::string> get() const {
        std::lock_guard g(mutex);
        return id;
    }
    void set(std::string value) {
        std::lock_guard g(mutex);
        id = std::move(value);
    }

private:
    mutable std::mutex mutex;  // guards id
    std::optional<std::string> id;
};

// Follow-up ids taken into the running work, in delivery order.
struct DeliveredSteers {
    void push(const Uuid& id) {
        std::lock_guard g(mutex);
        ids.push_back(id);
    }
    std::vector<Uuid> copy() const {
        std::lock_guard g(mutex);
        return ids;
    }

private:
    mutable std::mutex mutex;  // guards ids
    std::vector<Uuid> ids;
};

struct JobShared {
    std::atomic<bool> launched{false};         // the back-end run is about to start or started
    std::atomic<bool> checkpoint_done{false};  // its state was checkpointed (or needs none)
    std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
    std::shared_ptr<DeliveredSteers> delivered = std::make_shared<DeliveredSteers>();
    std::shared_ptr<core::Notify> key_changed = std::make_shared<core::Notify>();
};

}  // namespace nubo::remote_runner
