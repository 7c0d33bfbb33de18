#pragma once
// The runner coordinator: what nubo-api does with runs that devices execute once a caller has
// ended them in the database. It keeps nothing between calls; each request or loop builds one
// from the store and drops it.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/sent_context.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::runners {
struct ClaimedRun;
struct LeaseContext;
struct RunnerCompletion;
struct RunnerEvent;
struct RunnerJob;
struct RunnerUsage;
}  // namespace nubo::runners
namespace nubo::runs {
struct SessionRun;
struct AgentSession;
}  // namespace nubo::runs
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::inbox {
struct InboxItem;
}
namespace nubo::quests {
struct AgentTask;
}

namespace nubo::runner_server {

struct AttentionAsk;

// The prompt of a turn that compacts the back-end's own conversation.
inline constexpr std::string_view kCompactPrompt = "/compact";
// The prompt of a turn before a context reset: the claim queues it and the completion recognises
// it by these very bytes.
inline constexpr std::string_view kResetPrompt =
    "[context reset] You are about to get a fresh mind and this conversation will be forgotten. Before that happens "
    "you must save your memory. Call the update_my_notes tool with the complete notes your next self needs: who you "
    "are and how you talk, the people you work with and what they like, every open task with its state and files, "
    "decisions made and why, promises you made, and what you were about to do. You MUST call update_my_notes, even "
    "to re-save your current notes. Do nothing else, then answer in one line.";
// Turns, compactions and resets queued from an agent's inbox get this time limit.
inline constexpr std::int32_t kTurnTimeoutSecs = 600;

// The variable as a 32-bit number above zero in plain decimal (an optional sign, digits, nothing
// else); anything else, unset included, gives `fallback`.
std::int32_t env_i32(const char* name, std::int32_t fallback);
// The prompt, then a blank line and the rules when there are any (an empty text included).
std::string with_rules(std::string prompt, const std::optional<std::string>& rules);

// WORLD_TASK_TIMEOUT_SECS (3600), read at every call so that a change applies to the next run.
std::int32_t task_timeout();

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

    // The tool servers a job may start, by name, their key references filled in from the granted
    // values. A server that cannot be used is left out with a warning; a review never gets one that
    // names a key.
    core::Task<Result<nlohmann::json>> mcp_servers(Uuid agent_id, std::map<std::string, std::string> values,
                                                   std::map<std::string, std::string> vault_refs, bool review) const;

    // One pass over the schedules of agents on devices, after the due timers and to-do reminders
    // of the whole world: plans the ones without a next run, drops expired ones, and fires the
    // due ones (a tick in the inbox, or an action run), each then planned afresh. The first error
    // ends the pass; what it claimed is planned again next pass.
    core::Task<Result<void>> tick_schedules() const;

    // Settles the runs a caller has just failed or timed out in the database through the failure
    // path, each on its own: one that cannot be settled does not keep the others from it. Runs
    // that are gone, in another state, or whose session or agent is gone are skipped. The first
    // error met comes back once every run had its turn.
    core::Task<Result<void>> handle_expired(std::vector<Uuid> run_ids) const;

    // Asks a running run to stop on behalf of `by`: the request is recorded and the run loop woken;
    // a run that a device holds under a lease is failed at once (stop_note), its lease cancelled
    // and the failure settled like an expired lease. A run that is not running is withdrawn
    // instead. True when a stop was asked or the run withdrawn.
    core::Task<Result<bool>> stop_run(Uuid run_id, std::string by) const;
    // Withdraws a queued run (not a turn) before any runner claims it; false when there was
    // nothing to withdraw. A follow-up that held back an earlier one's settling leaves the mark
    // for the carry-on.
    core::Task<Result<bool>> withdraw_queued_run(Uuid run_id, std::string by) const;

    // The failure path of one ended run: its diagnosis stored, a turn's inbox items put back for
    // another try (others' closed), and run.failed or run.timed_out announced once.
    core::Task<Result<void>> fail_run(const runs::SessionRun& run, const runs::AgentSession& session,
                                      const agents::WorldAgent& agent, std::string error, bool timed_out) const;

    // Records a runner's events for the lease's run, in the order given, redacted with the agent's
    // secrets: the whole batch or nothing ("invalid runner event kind" for an unknown kind, "lease
    // is no longer active" when the lease ended meanwhile). Live usage is not stored as an event.
    core::Task<Result<void>> ingest_events(runners::LeaseContext lease, std::vector<runners::RunnerEvent> events) const;
    // Raises what the lease's running run has spent so far to the runner's report; never lowers it.
    core::Task<Result<void>> record_live_usage(const runners::LeaseContext& lease,
                                               const runners::RunnerUsage& usage) const;

    // The completion with every text of it redacted with the agent's secret values, as it may be
    // stored and settled.
    core::Task<Result<runners::RunnerCompletion>> redact_completion(Uuid agent_id,
                                                                    runners::RunnerCompletion completion) const;

    // Settles the run of a finishing lease with its completion, redacted here whatever the caller
    // did: its outcome, spend and session first, under a lock of the lease, then what the run's kind
    // does with it, then run.completed once. A second application finds the run settled and changes
    // nothing of it; the follow-up steps are made to be harmless twice. The lease stays finishing.
    core::Task<Result<void>> complete(runners::LeaseContext lease, runners::RunnerCompletion completion) const;
    // Stores what the job sent into the back-end's context, with the rules hash the server gave it.
    core::Task<Result<void>> record_sent_context(Uuid run_id, Uuid session_id,
                                                 std::optional<context::SentContext> sent) const;
    // The follow-up of a completed run by its kind, compared byte for byte; an unknown kind fails
    // with "unsupported runner job kind " and the kind.
    core::Task<Result<void>> route_by_kind(const runners::LeaseContext& lease, bool reset,
                                           const agents::WorldAgent& agent, const runs::AgentSession& session,
                                           bool compaction, const std::string& output,
                                           const runners::RunnerCompletion& completion,
                                           std::optional<std::int64_t> context_tokens) const;
    // A main turn's actions block applied in order, the fallback reply, problem notes, its inbox
    // items closed and the agent idle again unless it waits for an answer.
    core::Task<Result<void>> after_turn(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                        Uuid run_id, std::string output) const;
    // A question, escalation or drafts for the person: a question message with its card and the
    // agent waiting, or a clarification tied to what it is about.
    core::Task<Result<void>> attention(Uuid run_id, const agents::WorldAgent& agent, const runs::AgentSession& session,
                                       const AttentionAsk& ask) const;
    // Takes down the typing indicator the run's turn put up; never fails.
    core::Task<void> stop_typing(const agents::WorldAgent& agent, Uuid run_id) const;

    // Keeps what a job reports it spent when its lease ended before the report came and its run was
    // closed (never for actions and publishing); nothing else of the completion is applied.
    core::Task<Result<void>> keep_late_spend(Uuid lease_id, Uuid runner_id, runners::RunnerCompletion completion) const;

    // Answers one tool-server message of the lease's job with the world's tool server rebuilt for
    // exactly that run: its agent, its session and the scope of its kind. Nothing for a message
    // that needs no answer.
    core::Task<Result<std::optional<nlohmann::json>>> mcp(runners::LeaseContext lease, nlohmann::json message) const;
    // The agent's next turn: its main session (opened, or moved to the agent's model), the prompt
    // of the items and what the agent should know besides them, queued as a run of kind "turn".
    core::Task<Result<runs::SessionRun>> queue_turn(const agents::WorldAgent& agent,
                                                    const std::vector<inbox::InboxItem>& items) const;
    // The quests the items name, in the order first named; empty when the read fails.
    core::Task<std::vector<quests::AgentTask>> referenced_tasks(const std::vector<inbox::InboxItem>& items) const;

    // Appends the event for the run unless the log holds one of that type for it already; `wake`
    // also puts an item of the event's type in the agent's inbox.
    core::Task<Result<void>> emit_run_event_once(const runs::AgentSession& session, Uuid run_id, Uuid agent_id,
                                                 std::string type, nlohmann::json payload, bool wake) const;
    // A system message in the agent's conversation, posted once per text over the agent's history.
    core::Task<Result<void>> system_note(const agents::WorldAgent& agent, std::string body) const;
    // The inbox items the run carries, by id.
    core::Task<Result<std::vector<inbox::InboxItem>>> run_inbox_items(Uuid run_id) const;
    // Posts the agent's reply of a turn once per run and text, with its message.created.
    core::Task<Result<void>> reply(Uuid run_id, const agents::WorldAgent& agent, const runs::AgentSession& session,
                                   std::string text, std::vector<std::string> next, std::optional<Uuid> thread_user,
                                   std::optional<Uuid> reply_root) const;

    // Whether the finished run is a turn whose prompt is exactly the compaction or the reset prompt.
    core::Task<Result<bool>> is_compaction(std::string_view kind, Uuid run_id) const;
    core::Task<Result<bool>> is_reset(std::string_view kind, Uuid run_id) const;
    // Settles a finished compaction turn: the sent context forgotten, session.compacted, and the
    // items it carried done, with the next turn prepared.
    core::Task<Result<void>> after_compaction(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                              Uuid run_id) const;
    // Settles a finished reset turn: carried out when the agent saved its notes during it,
    // otherwise called off with a note saying so.
    core::Task<Result<void>> after_reset(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                         Uuid run_id) const;
    // Archives the main session and opens a new one whose summary is the agent's notes.
    core::Task<Result<void>> reset_with_saved_notes(const agents::WorldAgent& agent,
                                                    const runs::AgentSession& session, Uuid run_id) const;

    // After an ordinary main turn: a "/compact" turn queued at once when the back-end reported more
    // than the main session's limit (and names its conversation), else the owner's automatic
    // cleanup asked for through the inbox. Only the first one's errors come back.
    core::Task<Result<void>> check_context(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                           Uuid run_id, std::optional<std::string> cli_session,
                                           std::optional<std::int64_t> tokens) const;
    // Whether a "/compact" turn was queued.
    core::Task<Result<bool>> compact_if_large(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                              Uuid run_id, std::optional<std::string> cli_session,
                                              std::optional<std::int64_t> tokens) const;
    // Never fails: its errors are one warning.
    core::Task<void> auto_context_cleanup(Uuid agent_id, Uuid run_id) const;

    // The standing instructions of a quest, review or direct run: the rules and approved actions
    // of the agent's person and organisation, then its teams.
    core::Task<Result<std::string>> work_rules(const agents::WorldAgent& agent) const;
    // The same for a conversation, with the person's before-big-work choice and the job's skills.
    core::Task<Result<std::string>> talk_rules_text(const agents::WorldAgent& agent) const;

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
