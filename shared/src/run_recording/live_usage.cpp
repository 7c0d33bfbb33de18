#include "shared/src/run_recording/live_usage.hpp"

#include "core/db/session.hpp"
#include "shared/src/run_recording/run_recording.hpp"

#include <cmath>
#include <limits>

namespace nubo::run_recording {

namespace {

constexpr std::string_view kRaise = R"sql(
    UPDATE session_runs
       SET cost_usd = GREATEST(cost_usd, $2), input_tokens = GREATEST(input_tokens, $3),
           cached_input_tokens = GREATEST(cached_input_tokens, $4), output_tokens = GREATEST(output_tokens, $5)
     WHERE id = $1 AND status = 'running'
       AND (cost_usd < $2 OR input_tokens < $3 OR cached_input_tokens < $4 OR output_tokens < $5)
    RETURNING agent_id)sql";

std::int64_t bound(std::uint64_t n) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

}  // namespace

Result<std::optional<Uuid>> record_live_usage_in(core::db::Session& s, const Uuid& run, const Billed& spent) {
    const double cost = std::isfinite(spent.cost_usd) && spent.cost_usd > 0 ? spent.cost_usd : 0.0;
    auto row = NUBO_TRY(s.query_opt(kRaise, run, cost, bound(spent.input_tokens), bound(spent.cached_input_tokens),
                                    bound(spent.output_tokens)));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("agent_id"));
}

}  // namespace nubo::run_recording
