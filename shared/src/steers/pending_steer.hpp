#pragma once
// A message waiting to be steered into running work: a queued follow-up or direct run, handed to
// the runner with the answer to a lease heartbeat.
#include "core/uuid.hpp"

#include <string>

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

}  // namespace nubo::steers
