#pragma once
// The back-end's live events on their way to the server: the session id remembered for the
// driver, children recorded for the clean-up, everything people see redacted, clipped and queued
// in the job's outbox lane.
#include "agent/src/cli/events.hpp"
#include "agent/src/cli/job.hpp"
#include "agent/src/remote_runner/job_state.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "shared/src/redaction/redactor.hpp"
#include "shared/src/runners/events.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace nubo::remote_runner {

// Texts are cut to this many characters (tool input to 120, names and ids to 200).
inline constexpr std::size_t kEventTextLimit = 4000;

// The record people see for one event, redacted and clipped; none for a started child, for a
// timing when the job does not report timings, and for usage (which drain_events thins).
std::optional<runners::RunnerEvent> map_event(const cli::StreamEvent& event, const redaction::Redactor& redactor,
                                              bool tool_timing);

// At most one usage report per 5 s; the first always goes.
class UsageThrottle {
public:
    static constexpr std::chrono::seconds kEvery{5};
    bool admit(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// Reads the run's events until every sender is gone, in order.
core::Task<void> drain_events(redaction::Redactor redactor, outbox::Lane lane, cli::EventChannel::Receiver events,
                              std::shared_ptr<SessionSlot> session, cli::SpawnSink spawn_sink, bool tool_timing);

}  // namespace nubo::remote_runner
