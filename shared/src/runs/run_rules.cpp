#include "shared/src/runs/run_rules.hpp"

#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/run_causes/diagnosis.hpp"

#include <algorithm>

namespace nubo::runs {

std::optional<Timestamp> limit_retry_at(std::string_view error) {
    auto now = core::now();
    if (run_causes::update_pause(error)) return now;
    auto failure = cli_errors::classify(error, now);
    if (!failure) return std::nullopt;
    return failure->retry_at(now);
}

std::int64_t compact_limit(std::int64_t limit, std::optional<std::int64_t> floor) {
    if (!floor) return limit;
    return std::max(limit, *floor + limit / 4);
}

}  // namespace nubo::runs
