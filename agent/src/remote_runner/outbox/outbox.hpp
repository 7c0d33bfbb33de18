#pragma once
// The runner's durable delivery of what jobs report: one lane per lease, whose task journals each
// update as it arrives and sends the queue to the server in order, through outages and restarts.
// Producers never wait for the network.
#include "agent/src/remote_runner/outbox/journal.hpp"

#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace nubo::remote_runner {
class RunnerApi;
}

namespace nubo::remote_runner::outbox {

struct Delivered {};
struct Gone {};  // the lease or its run no longer exists
struct Refused {
    std::string reason;
};
struct Failed {
    Error error;
};
using Receipt = std::variant<Delivered, Gone, Refused, Failed>;

// Sends one batch to the server; a lane retries, pauses and gives up on its own.
class Deliver {
public:
    virtual ~Deliver() = default;
    virtual core::Task<Receipt> deliver(const Uuid& lease, const Entry& entry) = 0;
};

// Posts completions to the lease's "/complete" and events to its "/events".
std::shared_ptr<Deliver> api_deliverer(const RunnerApi& api);
// How the server's answer to a post counts.
Receipt completion_receipt(unsigned status);
Receipt events_receipt(unsigned status);

// Said acknowledged when the lane has settled the completion (or ended without it).
struct Ack {
    std::atomic<bool> done{false};
    core::Notify notice;
    void give() {
        done.store(true);
        notice.notify_waiters();
    }
};

struct Complete {
    runners::RunnerCompletion completion;
    std::shared_ptr<Ack> ack;
};
using Msg = std::variant<runners::RunnerEvent, Complete>;
using Sender = core::Channel<Msg>::Sender;

struct Inner;

// A job's way into its lane. The lane's input closes when the last copy goes.
class Lane {
public:
    Lane(std::shared_ptr<Sender> sender, Uuid lease) : sender_(std::move(sender)), lease_(lease) {}
    const Uuid& lease() const { return lease_; }
    // Hands an event over; dropped silently once the lane takes no more.
    void push(runners::RunnerEvent event) const;
    // Hands the completion over and waits until the lane has dealt with it.
    core::Task<void> complete(runners::RunnerCompletion completion) const;

private:
    std::shared_ptr<Sender> sender_;
    Uuid lease_;
};

class Outbox {
public:
    // Makes "outbox" under the root and starts delivering every journal an earlier run left.
    static Result<Outbox> open(core::Executor ex, const std::filesystem::path& root, std::shared_ptr<Deliver> deliverer);

    // The live lane of the lease, or a fresh one.
    Lane lane(const Uuid& lease) const;
    // lane(lease).complete(completion).
    core::Task<void> complete(const Uuid& lease, runners::RunnerCompletion completion) const;
    // The leases whose completion is absorbed and not yet delivered, in ascending order.
    std::vector<Uuid> finishing() const;
    // Nudges every lane to try at once and waits until nothing is finishing or `limit` passed.
    core::Task<void> flush(std::chrono::milliseconds limit) const;

    const std::filesystem::path& dir() const;

private:
    explicit Outbox(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace nubo::remote_runner::outbox
