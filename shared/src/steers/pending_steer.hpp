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

// A queued follow-up's prompt as it is delivered into running work: the closing instruction it was
// queued with gives way to the in-flight sentence.
std::string steer_text(std::string_view prompt);
// A queued direct message's prompt as it is delivered into running work.
std::string direct_steer_text(std::string_view prompt);

}  // namespace nubo::steers
