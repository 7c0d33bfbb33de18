#include "shared/src/run_recording/billing.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/run_recording/session_writes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace nubo::run_recording {

namespace {

constexpr std::string_view kLockSession =
    "SELECT backend, model, usage_baseline FROM agent_sessions WHERE id = $1 FOR UPDATE";

constexpr std::string_view kLockClosedRun =
    "SELECT status NOT IN ('queued', 'running') AS closed FROM session_runs WHERE id = $1 FOR UPDATE";

constexpr std::string_view kRaiseSpend = R"sql(
    UPDATE session_runs
       SET cost_usd = GREATEST(cost_usd, $2), input_tokens = GREATEST(input_tokens, $3),
           cached_input_tokens = GREATEST(cached_input_tokens, $4), output_tokens = GREATEST(output_tokens, $5)
     WHERE id = $1)sql";

std::int64_t as_signed(std::uint64_t n) { return n > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(n); }

}  // namespace

Result<std::optional<Billed>> bill_session_in(core::db::Session& s, const Uuid& session_id,
                                              const ReportedUsage& reported) {
    auto row = NUBO_TRY(s.query_opt(kLockSession, session_id));
    if (!row) return std::optional<Billed>{};
    auto stored = row->get<nlohmann::json>("usage_baseline");
    auto bill = account(row->get<std::string>("backend"), row->get<std::string>("model"), stored, reported);
    NUBO_TRY(store_raised_baseline_in(s, session_id, stored, bill.marks, bill.restarted));
    return std::optional<Billed>(bill.billed);
}

Result<void> keep_spend_of_closed_run_in(core::db::Session& s, const Uuid& run_id, const Uuid& session_id,
                                         const ReportedUsage& reported) {
    auto run = NUBO_TRY(s.query_opt(kLockClosedRun, run_id));
    if (!run || !run->get<bool>("closed")) return {};
    auto billed = NUBO_TRY(bill_session_in(s, session_id, reported));
    if (!billed) return {};
    NUBO_TRY(s.exec(kRaiseSpend, run_id, billed->cost_usd, as_signed(billed->input_tokens),
                    as_signed(billed->cached_input_tokens), as_signed(billed->output_tokens)));
    return {};
}

Result<void> emit_waiting_in(core::db::Session& s, const Uuid& agent_id, const Uuid& session_id, const Uuid& run_id,
                             const std::optional<Uuid>& task_id, std::string_view kind, bool waiting) {
    auto event = events::NewEvent::make("run.waiting");
    event.agent_id = agent_id;
    event.session_id = session_id;
    event.run_id = run_id;
    event.task_id = task_id;
    event.payload = {{"waiting", waiting},
                     {"reason", "disk"},
                     {"run_kind", kind},
                     {"task_id", task_id ? nlohmann::json(core::to_string(*task_id)) : nlohmann::json(nullptr)},
                     {"quiet", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace nubo::run_recording
