#pragma once
// Talking to a run while it works: one steering message with its acknowledgement, the slot that
// carries the receiving end into the run, delivering a message and closing the conversation.
#include "core/channel.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::cli {

using AckChannel = core::Channel<bool>;

struct Steer {
    std::string text;
    // Answered true when the run has taken the message, false when it will not take it.
    AckChannel::Sender ack;
    // Stop the current step at once rather than after the running tool call.
    bool interrupt = false;

    void answer(bool taken) const { ack.send(taken); }
};

using SteerChannel = core::Channel<Steer>;
using SteerSender = SteerChannel::Sender;
using SteerReceiver = SteerChannel::Receiver;

// The run's steering receiver, taken out once by whichever part of the run steers. A copy of a
// slot is empty: a receiver belongs to one run.
class SteerSlot {
public:
    SteerSlot() = default;
    explicit SteerSlot(SteerReceiver rx) : rx_(std::move(rx)) {}
    SteerSlot(const SteerSlot&) {}
    SteerSlot& operator=(const SteerSlot& o) {
        if (this != &o) take();
        return *this;
    }
    SteerSlot(SteerSlot&& o) noexcept : rx_(o.take()) {}
    SteerSlot& operator=(SteerSlot&& o) noexcept {
        if (this != &o) {
            auto taken = o.take();
            std::lock_guard g(mutex_);
            rx_ = std::move(taken);
        }
        return *this;
    }

    std::optional<SteerReceiver> take() {
        std::lock_guard g(mutex_);
        return std::exchange(rx_, std::nullopt);
    }
    bool is_set() const {
        std::lock_guard g(mutex_);
        return rx_.has_value();
    }

private:
    mutable std::mutex mutex_;  // guards rx_
    std::optional<SteerReceiver> rx_;
};

enum class Approval { Auto, Full, ReadOnly };
// "full" and "read_only" (trimmed); anything else, and nothing, is Auto.
Approval parse_approval(std::optional<std::string_view> text);
std::string_view approval_name(Approval approval);  // "Auto", "Full", "ReadOnly"

// The back-ends a person can talk to while they work: claude, cursor, codex, omp and opencode.
bool steerable(std::string_view backend);
// The same five keep to read-only mode.
bool honours_read_only(std::string_view backend);

inline constexpr std::chrono::seconds kDeliverWait{30};
// Hands the message to the running turn; true only when the run took it within the wait. A closed
// channel, a dropped message and a silent run all give false.
core::Task<bool> deliver(const SteerSender& sender, std::string text, bool interrupt,
                         std::chrono::milliseconds wait = kDeliverWait);
// Refuses further messages and answers every queued one false.
void close_steers(SteerReceiver& rx);

}  // namespace nubo::cli
