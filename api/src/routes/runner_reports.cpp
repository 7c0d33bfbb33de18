// What a device reports about its person and itself, under "/api/runner". Each request is about
// the device's owner only; nothing in a body names a person.
#include "api/src/routes/runner_reports.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "shared/src/feeds/slack.hpp"
#include "shared/src/github_feed/record.hpp"
#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/disk_notice.hpp"

namespace nubo::routes::runner {

namespace {

using api::ApiResult;
using runners::RunnerView;

constexpr const char* kDesktopOnly = "The GitHub feed runs only on the owner's Mac";
constexpr const char* kTooManyGithub = "Send at most 100 GitHub notifications at a time";
constexpr const char* kTooManySlack = "Send at most 50 Slack notifications at a time";

api::ApiError invalid_notification(std::string sentence) {
    return problem(400, "invalid_notification", std::move(sentence));
}

// POST /{runner_id}/github: a batch of the owner's GitHub notifications, from the owner's Mac.
core::Task<ApiResult<>> github(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                               const Json<github_feed::GithubBatch>& body) {
    if (runner.platform != "macos") co_return std::unexpected(problem(403, "github_feed_desktop_only", kDesktopOnly));
    const auto& batch = body->notifications;
    if (batch.size() > github_feed::kMostNotifications)
        co_return std::unexpected(problem(413, "too_many_notifications", kTooManyGithub));
    for (const auto& n : batch)
        if (auto fault = n.validate()) co_return std::unexpected(invalid_notification(std::move(*fault)));
    auto recorded = co_await state.store.transact(github_feed::record_github_in, runner.owner_user_id, batch);
    if (!recorded) co_return std::unexpected(internal(recorded.error()));
    co_return Response::json_text(core::json::to_text(*recorded));
}

// POST /{runner_id}/disk: tells the owner, at most once an hour per device.
core::Task<ApiResult<>> disk(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                             const Json<runners::DiskNotice>& body) {
    const runners::DiskNotice& notice = *body;
    auto sent = co_await state.store.transact(runners::warn_disk_low_in, runner.id, notice);
    if (!sent) co_return std::unexpected(internal(sent.error()));
    core::json::ObjectWriter w;
    w.field("sent", *sent);
    co_return Response::json_text(w.finish());
}

// POST /{runner_id}/slack: what the owner's Slack capture saw; each notification commits alone.
core::Task<ApiResult<>> slack(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                              const Json<feeds::SlackBatch>& body) {
    const auto& batch = body->notifications;
    if (batch.size() > feeds::kMostSlackNotifications)
        co_return std::unexpected(problem(413, "too_many_notifications", kTooManySlack));
    for (const auto& n : batch)
        if (auto fault = n.validate()) co_return std::unexpected(invalid_notification(std::move(*fault)));
    std::uint64_t created = 0;
    for (const auto& n : batch) {
        auto recorded = co_await state.store.transact(feeds::record_slack_in, runner.owner_user_id, n);
        if (!recorded) co_return std::unexpected(internal(recorded.error()));
        created += *recorded ? 1 : 0;
    }
    core::json::ObjectWriter w;
    w.field("created", created);
    co_return Response::json_text(w.finish());
}

// GET /{runner_id}/slack/watches: the channels and threads the owner's agents watch.
core::Task<ApiResult<>> slack_watches(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&) {
    auto targets = co_await state.store.transact(feeds::slack_watch_targets_in, runner.owner_user_id);
    if (!targets) co_return std::unexpected(internal(targets.error()));
    co_return Response::json_text(core::json::to_text(*targets));
}

// POST /{runner_id}/workspaces: which of the runner's folders belong to work that is over. Reads only.
core::Task<ApiResult<>> workspaces(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                                   const Json<runners::WorkspaceTasks>& body) {
    const runners::WorkspaceTasks& ask = *body;
    core::json::ObjectWriter w;
    if (!ask.prefixes.empty()) {
        auto quests = co_await state.store.transact(runners::quests_by_prefix_in, ask.prefixes, runner.id);
        if (!quests) co_return std::unexpected(internal(quests.error()));
        w.field("quests", *quests);
    } else if (!ask.sessions.empty()) {
        auto closed = co_await state.store.transact(runners::closed_sessions_in, ask.sessions, runner.id);
        if (!closed) co_return std::unexpected(internal(closed.error()));
        w.field("closed_sessions", *closed);
    } else {
        auto entries = co_await state.store.transact(runners::closed_tasks_in, ask.tasks, runner.id, ask.pressure);
        if (!entries) co_return std::unexpected(internal(entries.error()));
        std::vector<Uuid> closed, idle;
        for (const auto& e : *entries) closed.push_back(e.id);
        if (ask.idle) {
            auto found = co_await state.store.transact(runners::idle_tasks_in, ask.tasks, runner.id,
                                                       runners::kIdleTaskSecs);
            if (!found) co_return std::unexpected(internal(found.error()));
            idle = std::move(*found);
        }
        w.field("closed", closed).field("entries", *entries).field("idle", idle);
    }
    co_return Response::json_text(w.finish());
}

}  // namespace

void register_report_routes(core::http::Router& r, const api::StatePtr& state) {
    runner_route<Credential::runner, slack>(r, Method::post, "/{runner_id}/slack", state);
    runner_route<Credential::runner, slack_watches>(r, Method::get, "/{runner_id}/slack/watches", state);
    runner_route<Credential::runner, github>(r, Method::post, "/{runner_id}/github", state);
    runner_route<Credential::runner, workspaces>(r, Method::post, "/{runner_id}/workspaces", state);
    runner_route<Credential::runner, disk>(r, Method::post, "/{runner_id}/disk", state);
}

}  // namespace nubo::routes::runner
