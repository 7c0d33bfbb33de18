#pragma once
// A quest the server reports as closed, so that a runner may clear the quest's folders: one entry
// of the answer to the runner's workspaces request.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

struct ClosedTask {
    Uuid id{};
    std::string status{};  // "deleted", "cancelled", "done" or "failed"
    // The latest of the quest's last change and its runs' ends; none when none is known.
    std::optional<Timestamp> idle_since{};

    static ClosedTask read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // all three keys, null when none
    bool operator==(const ClosedTask&) const = default;
};

}  // namespace nubo::runners
