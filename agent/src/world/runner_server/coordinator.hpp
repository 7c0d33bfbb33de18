#pragma once
// The runner coordinator: what nubo-api does with runs that devices execute once a caller has
// ended them in the database. It keeps nothing between calls; each request or loop builds one
// from the store and drops it.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::runners {
struct ClaimedRun;
struct LeaseContext;
struct RunnerCompletion;
struct RunnerEvent;
struct RunnerJob;
}  // namespace nubo::runners
namespace nubo::runs {
struct SessionRun;
struct AgentSession;
}  // namespace nubo::runs
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::runner_server {

class RunnerCoordinator {
public:
    // Reads WORLD_OWNER_NAME ("the team"), WORLD_REVIEWS (on unless "off") and
    // WORLD_MAX_REVIEW_ROUNDS (1); never fails.
    explicit RunnerCoordinator(world::WorldStore store);

    // For an agent whose inbox a claim has just reserved: its ready pending items become one queued
    // turn of its main session (processing, one more attempt, linked to the run), committed when
    // this returns. Nothing is queued when no item is ready.
    core::Task<Result<void>> prepare_claimed_turn(Uuid agent_id) const;

    // The job a device runs for a run it just claimed, carrying the job token.
    core::Task<Result<runners::RunnerJob>> build_job(runners::ClaimedRun claimed, std::string token) const;

    // Settles the runs a caller has just failed or timed out in the database through the failure
    // path, each on its own: one that cannot be settled does not keep the others from it. Runs
    // that are gone, in another state, or whose session or agent is gone are skipped. The first
    // error met comes back once every run had its turn.
    core::Task<Result<void>> handle_expired(std::vector<Uuid> run_ids) const;

    // The failure path of one ended run: its diagnosis stored, a turn's inbox items put back for
    // another try (others' closed), and run.failed or run.timed_out announced once.
    core::Task<Result<void>> fail_run(const runs::SessionRun& run, const runs::AgentSession& session,
                                      const agents::WorldAgent& agent, std::string error, bool timed_out) const;

    // Records a runner's events for the lease's run, in the order given, redacted with the agent's
    // secrets: the whole batch or nothing ("invalid runner event kind" for an unknown kind, "lease
    // is no longer active" when the lease ended meanwhile). Live usage is not stored as an event.
    core::Task<Result<void>> ingest_events(runners::LeaseContext lease, std::vector<runners::RunnerEvent> events) const;

    // The completion with every text of it redacted with the agent's secret values, as it may be
    // stored and settled.
    core::Task<Result<runners::RunnerCompletion>> redact_completion(Uuid agent_id,
                                                                    runners::RunnerCompletion completion) const;

    // Settles the run of a finishing lease with its (redacted) completion: its output, spend and
    // inbox items, or its failure through the failure path. Fails with "runner lease stopped before
    // completion was applied" when the lease stopped finishing, and with "completion workspace does
    // not match the leased session" when the job worked elsewhere.
    core::Task<Result<void>> complete(runners::LeaseContext lease, runners::RunnerCompletion completion) const;

    // Keeps what a job reports it spent when its lease ended before the report came and its run was
    // closed (never for actions and publishing); nothing else of the completion is applied.
    core::Task<Result<void>> keep_late_spend(Uuid lease_id, Uuid runner_id, runners::RunnerCompletion completion) const;

    // Answers one tool-server message of the lease's job with the world's tool server rebuilt for
    // exactly that run: its agent, its session and the scope of its kind. Nothing for a message
    // that needs no answer.
    core::Task<Result<std::optional<nlohmann::json>>> mcp(runners::LeaseContext lease, nlohmann::json message) const;

    const std::string& owner() const { return owner_; }
    bool reviews() const { return reviews_; }
    std::int32_t max_review_rounds() const { return max_review_rounds_; }

private:
    world::WorldStore store_;
    std::string owner_;
    bool reviews_ = true;
    std::int32_t max_review_rounds_ = 1;
};

}  // namespace nubo::runner_server
