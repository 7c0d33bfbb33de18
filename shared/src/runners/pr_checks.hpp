#pragma once
// The order to look at a quest's pull request, and the runner's answer when it found the pull
// request merged or closed.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

struct RunnerPrCheck {
    Uuid task_id{};
    std::string repo{};
    std::string pr_url{};
    std::int64_t pr_number = 0;
    std::optional<Timestamp> observed_at{};  // returned unchanged in the result

    static RunnerPrCheck read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // "observed_at" only when present
    bool operator==(const RunnerPrCheck&) const = default;
};

// The order's members repeated, with the state found ("merged" or "closed") after the number.
struct RunnerPrCheckResult {
    RunnerPrCheck order{};
    std::string state{};

    static RunnerPrCheckResult read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // "observed_at" only when present
    bool operator==(const RunnerPrCheckResult&) const = default;
};

}  // namespace nubo::runners
