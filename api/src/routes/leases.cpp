// The runner protocol of one claimed job (a lease): its heartbeat, events and completion, and its
// tool calls, uploads and media; paths relative to "/api/runner", each tagged with the credential
// it takes.
#include "api/src/routes/leases.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/state.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/crypto/encoding.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/kit/secrets.hpp"
#include "core/log/log.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/pr_urls.hpp"
#include "shared/src/runners/usage.hpp"
#include "shared/src/runners/events.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/steering.hpp"
#include "shared/src/runners/upkeep.hpp"
#include "shared/src/uploads/uploads.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <algorithm>
#include <exception>

namespace nubo::routes::leases {

namespace {

using api::ApiResult;
using runners::RunnerView;

constexpr const char* kStopJob = "Stop the local job";
constexpr const char* kTooManyEvents = "Send at most 100 runner events at a time";
constexpr const char* kInvalidCompletion = "Runner completion contains invalid usage or session data";
constexpr const char* kStaleOrMismatch = "Completion is stale or does not match";
constexpr const char* kStale = "Completion is stale";
constexpr const char* kCancelled = "Completion was cancelled";
constexpr std::size_t kMaxSessionIdBytes = 512;
constexpr std::string_view kTarget = "nubo_api";
// An upload is handed to a job whole, inside one JSON text, only up to 25 MiB.
constexpr std::size_t kMaxUploadBytes = 25 * 1024 * 1024;

api::ApiError lease_stopped(const char* message) { return problem(409, "lease_stopped", message); }

bool is_quest_work(std::string_view kind) { return kind == "task" || kind == "followup"; }

// Follow-ups may be steered into quest work and into a direct conversation.
bool steerable(const runners::RenewedLease& renewed) {
    const auto& kind = renewed.lease.kind;
    const auto& role = renewed.session_role;
    return (is_quest_work(kind) && role == "task") || (kind == "direct" && role == "direct");
}

template <class T>
Result<T> settled(std::exception_ptr thrown, Result<T> result) {
    if (thrown) return std::unexpected(Error("heartbeat step stopped unexpectedly"));
    return result;
}

core::Task<Result<std::vector<steers::PendingSteer>>> steers_for(const api::AppState& state,
                                                                 runners::RenewedLease renewed, runners::LeaseBeat beat) {
    using Steers = std::vector<steers::PendingSteer>;
    if (!beat.steer) co_return Steers{};
    const auto& lease = renewed.lease;
    auto marked = co_await runners::mark_steered(state.store, lease.run_id, lease.agent_id, std::move(beat.delivered));
    if (!marked) co_return std::unexpected(marked.error());
    if (!steerable(renewed)) co_return Steers{};
    co_return co_await state.store.transact(runners::pending_steers_in, lease.session_id);
}

core::Task<Result<std::optional<bool>>> apps_for(const api::AppState& state, runners::LeaseContext lease) {
    if (!is_quest_work(lease.kind)) co_return std::optional<bool>{};
    auto allowed = co_await state.store.transact(runners::apps_allowed_for_run_in, lease.run_id);
    if (!allowed) co_return std::unexpected(allowed.error());
    co_return std::optional<bool>(*allowed);
}

// POST /leases/{lease_id}/heartbeat: renews the lease first; an empty or unreadable body asks for
// nothing more.
core::Task<ApiResult<>> heartbeat(const api::AppState& state, const RunnerView& runner, const Path<Uuid>& path,
                                  const Bytes& body) {
    std::vector<Uuid> ids{*path};
    auto renewed = co_await state.store.transact(runners::heartbeat_leases_in, runner.id, std::move(ids));
    if (!renewed) co_return std::unexpected(internal(renewed.error()));
    if (renewed->empty()) co_return std::unexpected(lease_stopped(kStopJob));
    const auto lease = renewed->front();
    if (body.data.empty()) co_return Response::empty(204);
    auto beat = core::json::read<runners::LeaseBeat>(body.data);
    if (!beat) co_return Response::empty(204);

    runners::LeaseSteers reply;
    const auto& kind = lease.lease.kind;
    if (is_quest_work(kind) || kind == "review")
        reply.timeout_secs = static_cast<std::uint64_t>(std::max(lease.timeout_secs, 1));

    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    auto done = co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(ex, steers_for(state, lease, std::move(*beat)), asio::deferred),
                    asio::co_spawn(ex, state.store.transact(kit::key_version_in, lease.lease.agent_id), asio::deferred),
                    asio::co_spawn(ex, apps_for(state, lease.lease), asio::deferred))
                    .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto got_steers = settled(std::get<1>(done), std::move(std::get<2>(done)));
    if (!got_steers) co_return std::unexpected(internal(got_steers.error()));
    auto got_keys = settled(std::get<3>(done), std::move(std::get<4>(done)));
    if (!got_keys) co_return std::unexpected(internal(got_keys.error()));
    auto got_apps = settled(std::get<5>(done), std::move(std::get<6>(done)));
    if (!got_apps) co_return std::unexpected(internal(got_apps.error()));
    reply.steers = std::move(*got_steers);
    reply.keys = std::move(*got_keys);
    reply.apps = *got_apps;
    co_return Response::json_text(core::json::to_text(reply));
}

// POST /leases/{lease_id}/events: an oversized batch is refused before the lease is looked at.
core::Task<ApiResult<>> events(const api::AppState& state, const RunnerView& runner, const Path<Uuid>& path,
                               const Json<runners::RunnerEvents>& body) {
    if (body->events.size() > runners::kMaxEventBatch)
        co_return std::unexpected(problem(400, "too_many_events", kTooManyEvents));
    auto lease = co_await state.store.transact(runners::late_lease_in, *path, runner.id);
    if (!lease) co_return std::unexpected(internal(lease.error()));
    if (!*lease) co_return std::unexpected(lease_stopped(kStopJob));
    const runner_server::RunnerCoordinator coordinator(state.store);
    auto ingested = co_await coordinator.ingest_events(**lease, body->events);
    if (!ingested) co_return std::unexpected(internal(ingested.error()));
    co_return Response::empty(204);
}

// POST /leases/{lease_id}/mcp: one message to the world's tool server of the lease's run.
core::Task<ApiResult<>> mcp(const api::AppState& state, const runners::LeaseContext& lease, const Path<Uuid>&,
                            const Json<JsonObject>& body) {
    const runner_server::RunnerCoordinator coordinator(state.store);
    auto answer = co_await coordinator.mcp(lease, body->value);
    if (!answer) co_return std::unexpected(internal(answer.error()));
    if (!*answer) co_return Response::empty(204);
    co_return Response::json(**answer);
}

bool plausible(const runners::RunnerCompletion& c) {
    return runners::plausible_cost(c.cost_usd) && c.usage.plausible() &&
           (!c.pr_url || runners::plausible_pr_url(*c.pr_url)) &&
           (!c.session_id || c.session_id->size() <= kMaxSessionIdBytes);
}

// A completion whose lease ended before it came: only the spend it reports is kept, and the runner
// is told to drop it, or to send it again when that could not be saved.
core::Task<ApiResult<>> stale_completion(const api::AppState& state, const Uuid& lease_id, const Uuid& runner_id,
                                         runners::RunnerCompletion completion) {
    const auto lease_text = core::to_string(lease_id);
    auto held = co_await state.store.transact(runners::lease_state_in, lease_id, runner_id);
    if (!held) {
        core::log::warn(kTarget, "Could not read a stale lease", {{"error", held.error().what()}, {"lease_id", lease_text}});
    } else if (!*held) {
        core::log::warn(kTarget, "Runner completion named an unknown lease",
                        {{"lease_id", lease_text}, {"runner", core::to_string(runner_id)}});
    } else {
        const auto& st = **held;
        auto secs = st.settled_secs_ago ? std::to_string(*st.settled_secs_ago) : std::string();
        core::log::warn(kTarget, "Runner completion was stale",
                        {{"lease_id", lease_text},
                         {"runner", core::to_string(runner_id)},
                         {"lease_status", st.lease_status},
                         {"run_status", st.run_status},
                         {"kind", st.kind},
                         {"cause", st.cause.value_or("")},
                         {"stopped_by", st.stop_requested_by.value_or("")},
                         {"error", st.error.value_or("")},
                         {"settled_secs_ago", secs}});
    }
    const runner_server::RunnerCoordinator coordinator(state.store);
    auto kept = co_await coordinator.keep_late_spend(lease_id, runner_id, std::move(completion));
    if (!kept) {
        core::log::warn(kTarget, "Could not keep the spend of a completion that arrived after its run was closed",
                        {{"error", kept.error().what()}, {"lease_id", lease_text}});
        co_return std::unexpected(problem(503, "late_spend_failed",
                                          "The spend of a stopped run could not be saved yet, try again"));
    }
    co_return std::unexpected(lease_stopped(kStale));
}

// POST /leases/{lease_id}/complete: applied in two phases recorded on the lease, so that the
// runner's outbox may post it again. A repeat is recognised by the hash of the completion as the
// runner wrote it, so a change of the agent's keys between two posts does not make it another one.
core::Task<ApiResult<>> complete(const api::AppState& state, const RunnerView& runner, const Path<Uuid>& path,
                                 const Json<runners::RunnerCompletion>& body) {
    const auto& sent = *body;
    const auto lease_id = *path;
    if (!plausible(sent)) co_return std::unexpected(problem(400, "invalid_completion", kInvalidCompletion));
    auto found = co_await state.store.transact(runners::completion_lease_in, lease_id, runner.id);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found) co_return co_await stale_completion(state, lease_id, runner.id, sent);
    const auto lease = **found;

    auto steered = co_await runners::mark_steered(state.store, lease.run_id, lease.agent_id, sent.steered);
    if (!steered) co_return std::unexpected(internal(steered.error()));
    const runner_server::RunnerCoordinator coordinator(state.store);
    auto redacted = co_await coordinator.redact_completion(lease.agent_id, sent);
    if (!redacted) co_return std::unexpected(internal(redacted.error()));
    const auto hash = sent.hash();
    const auto payload = redacted->to_value();

    auto started = co_await state.store.transact(runners::begin_completion_in, lease_id, runner.id, hash, payload);
    if (!started) co_return std::unexpected(internal(started.error()));
    switch (*started) {
    case runners::CompletionStart::claimed: break;
    case runners::CompletionStart::applied: co_return Response::empty(200);
    case runners::CompletionStart::in_progress:
        co_return std::unexpected(problem(503, "completion_in_progress", "Completion is already being applied"));
    case runners::CompletionStart::mismatch: co_return std::unexpected(lease_stopped(kStaleOrMismatch));
    }

    auto finishing = co_await state.store.transact(runners::lease_for_completion_in, runner.id, lease_id);
    if (!finishing) co_return std::unexpected(internal(finishing.error()));
    if (!*finishing) co_return std::unexpected(lease_stopped(kStale));
    const auto agent_id = (*finishing)->agent_id;
    auto settled = co_await coordinator.complete(**finishing, std::move(*redacted));
    if (!settled) co_return std::unexpected(internal(settled.error()));
    auto closed = co_await state.store.transact(runners::finish_completion_in, lease_id, runner.id);
    if (!closed) co_return std::unexpected(internal(closed.error()));
    if (!*closed) co_return std::unexpected(lease_stopped(kCancelled));

    auto moved = co_await runners::apply_pending_move(state.store, agent_id);
    if (!moved)
        core::log::error(kTarget, "failed to apply pending device move",
                         {{"error", moved.error().what()}, {"agent_id", core::to_string(agent_id)}});
    co_return Response::empty(204);
}

// The lease's agent, for quest work only: other runs can make tool calls but exchange no files.
core::Task<ApiResult<agents::WorldAgent>> files_agent(const api::AppState& state, const runners::LeaseContext& lease) {
    if (!is_quest_work(lease.kind)) co_return std::unexpected(problem(401, "invalid_mcp_lease", "MCP lease is invalid"));
    auto agent = co_await state.store.transact(agents::get_agent_in, lease.agent_id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    if (!*agent || (*agent)->owner_user_id != lease.owner_user_id)
        co_return std::unexpected(problem(404, "agent_not_found", "The agent is gone"));
    co_return std::move(**agent);
}

// GET /leases/{lease_id}/uploads/{upload_id}: a file the agent's owner may see, whole.
core::Task<ApiResult<>> upload(const api::AppState& state, const runners::LeaseContext& lease,
                               const Path<Uuid, Uuid>& path) {
    auto agent = co_await files_agent(state, lease);
    if (!agent) co_return std::unexpected(std::move(agent).error());
    const auto id = path.get<1>();
    std::optional<uploads::UploadContent> found;
    if (agent->org_id) {
        auto read = co_await state.store.transact(uploads::upload_query_in, lease.owner_user_id, *agent->org_id, false, id);
        if (!read) co_return std::unexpected(internal(read.error()));
        found = std::move(*read);
    }
    if (!found)
        co_return std::unexpected(problem(404, "upload_not_found", "No upload with that id is visible to your owner"));
    if (found->bytes.size() > kMaxUploadBytes)
        co_return std::unexpected(problem(413, "upload_too_large", "The upload is larger than 25 MB"));
    auto name = co_await state.store.transact(uploads::upload_name_in, id);
    if (!name) co_return std::unexpected(internal(name.error()));
    nlohmann::ordered_json body;
    body["id"] = core::to_string(id);
    body["name"] = name->value_or("");
    body["mime"] = std::move(found->mime);
    body["data_base64"] = core::crypto::base64_encode(found->bytes);
    co_return Response::json_text(body.dump());
}

// POST /leases/{lease_id}/media?name=: a picture, video or model the agent shows, stored for its owner.
core::Task<ApiResult<>> media(const api::AppState& state, const runners::LeaseContext& lease, const Path<Uuid>&,
                              const Query<QueryParams>& query, const Bytes& body) {
    auto agent = co_await files_agent(state, lease);
    if (!agent) co_return std::unexpected(std::move(agent).error());
    const std::string name(query->get("name").value_or(""));
    auto stored = co_await state.store.transact(uploads::store_agent_media_in, agent->owner_user_id, agent->org_id,
                                                std::string_view(name), std::string_view(body.data));
    if (!stored) co_return std::unexpected(internal(stored.error()));
    if (!*stored) co_return std::unexpected(problem(422, "media_refused", stored->error()));
    const auto& upload = **stored;
    nlohmann::ordered_json answer;
    answer["id"] = core::to_string(upload.id);
    answer["mime"] = upload.mime;
    answer["name"] = upload.name;
    co_return Response::json_text(answer.dump(), 201);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    runner_route<Credential::runner_any, heartbeat>(r, Method::post, "/leases/{lease_id}/heartbeat", state);
    runner_route<Credential::runner_any, events>(r, Method::post, "/leases/{lease_id}/events", state);
    runner_route<Credential::runner_any, complete>(r, Method::post, "/leases/{lease_id}/complete", state);
    runner_route<Credential::runner_mcp, mcp>(r, Method::post, "/leases/{lease_id}/mcp", state);
    runner_route<Credential::runner_mcp, upload>(r, Method::get, "/leases/{lease_id}/uploads/{upload_id}", state);
    runner_route<Credential::runner_mcp, media>(r, Method::post, "/leases/{lease_id}/media", state).body_limit(25 * kMiB + 4 * kKiB);
}

}  // namespace nubo::routes::leases
