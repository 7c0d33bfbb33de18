#pragma once
// A message waiting to be steered into running work: a queued follow-up or direct run, handed to
// the runner with the answer to a lease heartbeat.
#include "core/uuid.hpp"

#include <string>
#include <string_view>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::steers {

struct PendingSteer {
    Uuid id{};  // the queued run
    std::string text{};
    bool interrupt = false;  // the sender asked to interrupt the running step

    static PendingSteer read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const PendingSteer&) const = default;
};

// The closing instructions a queued quest follow-up ends with; delivered into running work, they
// give way to the in-flight sentence.
inline constexpr std::string_view kFollowupInstruction =
    "Answer briefly. If you change anything in the quest folder, describe it and end with an updated report block. "
    "Nubo publishes the work after a done report, so a pull request that is not open yet is never a reason to report "
    "blocked.";
inline constexpr std::string_view kReopenedInstruction =
    "Answer briefly. This quest ended without being finished and is open again: do what the message asks, then end "
    "with the full report block from your task prompt: status done once the work is finished, or blocked with what "
    "still stops you. Nubo commits and pushes your quest branch after a done report and never opens a pull request, "
    "so a pull request that is not open yet is never a reason to report blocked.";

// A queued follow-up's prompt as it is delivered into running work.
std::string steer_text(std::string_view prompt);
// A queued direct message's prompt as it is delivered into running work.
std::string direct_steer_text(std::string_view prompt);

}  // namespace nubo::steers
