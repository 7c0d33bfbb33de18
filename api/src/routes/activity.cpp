// Sessions, runs, uploads, the bell and the event feed; paths relative to "/api". A route
// without its handler yet is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/activity.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/backend_checks.hpp"
#include "api/src/routes/world/live_stream.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world/requests.hpp"
#include "api/src/routes/world/uploads.hpp"
#include "api/src/routes/world/visible_event.hpp"
#include "api/src/state.hpp"
#include "api/src/http_errors.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/away/away.hpp"
#include "shared/src/bell/bell.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/feeds/feeds.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/open_rooms.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/runs/run_listing.hpp"
#include "shared/src/runs/manual_review.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/search/search.hpp"
#include "shared/src/slack/slack_embed.hpp"
#include "shared/src/variety/variety.hpp"

#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nubo::routes::activity {

namespace {

using api::ApiResult;
using world::EventsQuery;
using world::internal;

// The feed reads this many rows unless asked, and never more than kMaxEvents.
constexpr std::int64_t kDefaultEvents = 100;
constexpr std::int64_t kMaxEvents = 500;

// GET /world/events: a window of the organisation's log, newest or after a cursor, kept to what
// the viewer may see. Every fact the rules need is read once per window, whatever its size.
core::Task<ApiResult<>> list_events(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                    Query<EventsQuery> query) {
    auto limit = std::clamp(query->limit.value_or(kDefaultEvents), std::int64_t{1}, kMaxEvents);
    auto org = viewer->org_id.value_or(Uuid{});
    bool admin = viewer->role == orgs::Role::admin;
    Result<std::vector<events::WorldEvent>> window;
    if (query->after) {
        window = co_await state.store.transact(feeds::events_after_in, *query->after, limit, org);
    } else {
        std::optional<Uuid> in_org = org;
        window = co_await state.store.transact(feeds::recent_events_of_org_in, query->agent_id, limit, in_org);
    }
    if (!window) co_return std::unexpected(internal(window.error()));

    world::EventScope scope{.user = user->id, .admin = admin};
    auto hidden = co_await state.store.transact(feeds::hidden_agents_in, user->id, admin, org);
    if (!hidden) co_return std::unexpected(internal(hidden.error()));
    scope.hidden_agents = std::move(*hidden);
    auto own = co_await state.store.transact(agents::owned_agent_ids_in, user->id);
    if (!own) co_return std::unexpected(internal(own.error()));
    scope.own_agents = std::move(*own);
    std::optional<Uuid> reader = user->id, no_agent;
    auto channels = co_await state.store.transact(nubo::channels::hidden_channels_among_in, *window, reader, no_agent);
    if (!channels) co_return std::unexpected(internal(channels.error()));
    scope.hidden_channels = std::move(*channels);

    std::vector<Uuid> room_ids, part_ids;
    for (const auto& e : *window) {
        if (auto room = rooms::scoped_room(e.payload)) room_ids.push_back(*room);
        if (auto part = rooms::scoped_part(e)) part_ids.push_back(*part);
    }
    auto rooms = co_await state.store.transact(quests::open_rooms_in, room_ids, *viewer);
    if (!rooms) co_return std::unexpected(internal(rooms.error()));
    scope.open_rooms = std::move(*rooms);
    auto parts = co_await state.store.transact(feeds::visible_parts_in, part_ids, user->id, admin,
                                               viewer->role >= orgs::Role::write, org);
    if (!parts) co_return std::unexpected(internal(parts.error()));
    scope.open_parts = std::move(*parts);

    std::string out = "[";
    for (auto& e : *window) {
        auto seen = world::visible_event(std::move(e), scope);
        if (!seen) continue;
        if (out.size() > 1) out += ',';
        out += seen->to_json();
    }
    co_return Response::json_text(out + "]");
}

// The run lists of the session views: their defaults, and never more than kMaxRuns.
constexpr std::int64_t kAgentRunsDefault = 50;
constexpr std::int64_t kSessionRunsDefault = 60;
constexpr std::int64_t kMaxRuns = 500;
constexpr std::int64_t kRunEventsPage = 2000;

std::int64_t run_limit(const std::optional<std::int64_t>& asked, std::int64_t fallback) {
    return std::clamp(asked.value_or(fallback), std::int64_t{1}, kMaxRuns);
}

// The answers of the run views below; the agent guard has resolved the id to an agent the caller
// may reach before any of them runs.
template <class T>
ApiResult<> records_reply(const Result<std::vector<T>>& records) {
    if (!records) return std::unexpected(internal(records.error()));
    return Response::json_text(world::records_text(*records));
}

// GET /world/agents/{id}/sessions: the agent's newest 100 sessions.
core::Task<ApiResult<>> list_sessions(const api::AppState& state, Path<Uuid> agent) {
    co_return records_reply(co_await state.store.transact(runs::list_sessions_in, *agent));
}

// GET /world/agents/{id}/runs: the agent's newest runs across its sessions.
core::Task<ApiResult<>> list_runs(const api::AppState& state, Path<Uuid> agent, Query<world::Limit> query) {
    auto limit = run_limit(query->limit, kAgentRunsDefault);
    co_return records_reply(co_await state.store.transact(runs::list_agent_runs_in, *agent, limit));
}

// GET /world/sessions/{id}/runs: a page of the session's runs, oldest first, paged backwards.
core::Task<ApiResult<>> session_runs(const api::AppState& state, Path<Uuid> session, Query<world::RunsQuery> query) {
    std::vector<Uuid> sessions{*session};
    auto limit = run_limit(query->limit, kSessionRunsDefault);
    co_return records_reply(
        co_await state.store.transact(runs::list_runs_pages_in, sessions, query->before, limit, query->light));
}

struct RunTextReply {
    Uuid id{};
    runs::RunText text{};
    void write_json(core::json::ObjectWriter& w) const {
        w.field("id", id).field("prompt", text.prompt).field("output", text.output);
    }
};

// The session briefs list this many unless asked, and never more than kMaxBriefs.
constexpr std::int64_t kDefaultBriefs = 100;
constexpr std::int64_t kMaxBriefs = 500;

// GET /world/sessions: the sessions of the organisation's agents the person may see, newest
// change first; conversations only of the agents the person may talk for.
core::Task<ApiResult<>> list_session_briefs(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                            Query<world::SessionsQuery> query) {
    auto limit = std::clamp(query->limit.value_or(kDefaultBriefs), std::int64_t{1}, kMaxBriefs);
    runs::BriefScope scope;
    if (viewer->org_id && viewer->role >= orgs::Role::write) {
        auto agents = co_await state.store.transact(agents::list_agents_in, viewer->org_id);
        if (!agents) co_return std::unexpected(internal(agents.error()));
        for (const auto& a : *agents) {
            if (agents::room_listed_for(*viewer, a)) scope.listed.push_back(a.id);
            if (agents::briefs_listed_for(*viewer, a)) scope.private_ok.push_back(a.id);
        }
    }
    std::optional<runs::BriefScope> within = scope;
    auto briefs = co_await state.store.transact(runs::session_briefs_within_in, query->agent_id, query->id, limit,
                                                within);
    if (!briefs) co_return std::unexpected(internal(briefs.error()));
    std::erase_if(*briefs, [&](const runs::SessionBrief& b) {
        auto in = [&](const std::vector<Uuid>& ids) { return std::ranges::find(ids, b.agent_id) != ids.end(); };
        return !in(scope.listed) || (runs::is_private_role(b.role) && !in(scope.private_ok));
    });
    co_return Response::json_text(world::records_text(*briefs));
}

// Who a follow-up is signed by when the person has no name or row.
constexpr std::string_view kSomeone = "someone";

// POST /world/sessions/{id}/messages: the person's message queued as the session's next run. The
// agent guard has admitted only those who may manage the session's agent.
core::Task<ApiResult<>> session_followup(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                         Json<world::FollowUp> body) {
    std::string text(core::text::trim(body->text));
    if (text.empty()) co_return std::unexpected(api::status(400));
    auto session = co_await state.store.transact(runs::get_session_in, *id);
    if (!session) co_return std::unexpected(internal(session.error()));
    if (!*session) co_return Response::empty(404);
    auto name = co_await state.store.transact(orgs::user_display_name_in, user->id);
    if (!name) co_return std::unexpected(internal(name.error()));
    auto from = name->value_or(std::string(kSomeone));
    auto run = co_await conversations::start_followup(state.store, std::move(**session), std::move(text),
                                                      std::move(from), body->interrupt);
    if (!run) co_return std::unexpected(world::refusal(run.error(), "follow-up"));
    co_return Response::json_text(core::json::to_text(*run), 202);
}

// POST /world/sessions/{id}/review: an independent review of a quest session's folder, queued as
// the run of a new review session. The agent guard has admitted only those who may manage it.
core::Task<ApiResult<>> session_review(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id,
                                       Json<world::ReviewRequest> body) {
    auto session = co_await state.store.transact(runs::get_session_in, *id);
    if (!session) co_return std::unexpected(internal(session.error()));
    if (!*session) co_return Response::empty(404);
    runs::ReviewAsk ask{.session_id = *id, .agent_id = (*session)->agent_id, .focus = body->focus};

    if (body->reviewer_agent_id) {
        auto reviewer = co_await world::load(state, *body->reviewer_agent_id);
        if (!reviewer) co_return std::unexpected(std::move(reviewer.error()));
        if (!agents::listed_for(*viewer, *reviewer)) co_return Response::empty(404);
        ask.reviewer_agent = runs::Reviewer{reviewer->cli, reviewer->model};
        ask.reviewer_name = reviewer->name;
    }
    if (body->reviewer_model && !core::text::is_blank(*body->reviewer_model)) {
        auto typed = quests::ReviewerChoice::make(body->reviewer_cli, *body->reviewer_model);
        if (!typed) co_return std::unexpected(api::status(400));
        if (typed->cli == "opencode") {
            auto agent = co_await world::load(state, (*session)->agent_id);
            if (!agent) co_return std::unexpected(std::move(agent.error()));
            auto allowed = co_await world::opencode_allowed_for(state, *agent);
            if (!allowed) co_return std::unexpected(std::move(allowed.error()));
            if (!*allowed) co_return std::unexpected(api::status(400));
        }
        ask.typed = std::move(*typed);
    }
    if (!ask.typed && !ask.reviewer_agent) {
        auto agent = co_await state.store.transact(agents::get_agent_in, (*session)->agent_id);
        if (!agent) co_return std::unexpected(internal(agent.error()));
        if (*agent) {
            auto pick = co_await state.store.transact(variety::reviewer_for_in, **agent, **session);
            if (!pick) co_return std::unexpected(internal(pick.error()));
            if (*pick) ask.suggested = runs::Reviewer{(*pick)->cli, (*pick)->model};
        }
    }
    auto run = co_await state.store.transact(runs::request_review_in, ask);
    if (!run) co_return std::unexpected(world::refusal(run.error(), "review"));
    co_return Response::json_text(core::json::to_text(*run), 202);
}

// GET /world/runs/{id}/text: the run's whole prompt and output.
core::Task<ApiResult<>> run_text(const api::AppState& state, Path<Uuid> run) {
    auto text = co_await state.store.transact(runs::run_text_in, *run);
    if (!text) co_return std::unexpected(internal(text.error()));
    if (!*text) co_return Response::empty(404);
    co_return Response::json_text(core::json::to_text(RunTextReply{*run, std::move(**text)}));
}

// GET /world/runs/{id}/events: the run's events after `after`, a page at a time.
core::Task<ApiResult<>> run_events(const api::AppState& state, Path<Uuid> run, Query<world::RunEventsQuery> query) {
    co_return records_reply(co_await state.store.transact(runs::run_events_in, *run, query->after, kRunEventsPage));
}

// The bell lists this many items; the counts cover all of them.
constexpr std::int64_t kBellItems = 60;
// The away summary looks back at most a week, and lists this many rows of each kind.
constexpr auto kAwayWindow = std::chrono::days(7);
constexpr std::int64_t kAwayRows = 8;

// GET /world/notifications: the person's bell in the active organisation.
core::Task<ApiResult<>> notifications(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                      Query<world::BellQuery> query) {
    std::optional<Uuid> org = viewer->org_id.value_or(Uuid{});
    auto bell = co_await state.store.transact(bell::notifications_in, user->id, org, kBellItems, query->cleared);
    if (!bell) co_return std::unexpected(internal(bell.error()));
    co_return Response::json_text(bell->to_json());
}

// POST /world/notifications/seen: the person read an agent's conversation, so its open message
// items go (in every organisation; asks stay until answered).
core::Task<ApiResult<>> notifications_seen(const api::AppState& state, Ext<auth::UserId> user,
                                           Json<world::SeenBody> body) {
    if (body->agent_id) {
        auto done = co_await state.store.transact(bell::clear_agent_messages_in, user->id, *body->agent_id);
        if (!done) co_return std::unexpected(internal(done.error()));
    }
    co_return Response::empty(204);
}

// POST /world/notifications/clear: every open item of the organisation, or the listed ones.
core::Task<ApiResult<>> notifications_clear(const api::AppState& state, Ext<auth::UserId> user,
                                            Ext<orgs::Viewer> viewer, Json<world::BellClearBody> body) {
    if (!body->all && body->ids.empty()) co_return std::unexpected(api::status(400));
    auto what = body->all ? bell::BellClear::all() : bell::BellClear::only(std::move(body->ids));
    std::optional<Uuid> org = viewer->org_id.value_or(Uuid{});
    auto done = co_await state.store.transact(bell::clear_notifications_in, user->id, org, what);
    if (!done) co_return std::unexpected(internal(done.error()));
    co_return Response::empty(204);
}

// GET /world/away: what the person's agents did since `since`, at most a week back.
core::Task<ApiResult<>> away_summary(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                     Query<world::AwayQuery> query) {
    auto since = std::max(query->since, core::now() - kAwayWindow);
    auto org = viewer->org_id.value_or(Uuid{});
    auto summary = co_await state.store.transact(away::away_summary_in, user->id, org, since, kAwayRows);
    if (!summary) co_return std::unexpected(internal(summary.error()));
    co_return Response::json_text(core::json::to_text(*summary));
}

// The search reads at most this many characters of the text.
constexpr std::size_t kSearchChars = 200;

// GET /world/search: what of the world the viewer may see that matches the text.
core::Task<ApiResult<>> search(const api::AppState& state, Ext<orgs::Viewer> viewer, Query<world::SearchQuery> query) {
    std::string text(core::text::first_chars(query->q, kSearchChars));
    auto found = co_await search::search_inner(state.store, viewer->user_id, viewer->org_id.value_or(Uuid{}),
                                               viewer->role, std::move(text), query->limit, query->skip_agents);
    if (!found) co_return std::unexpected(internal(found.error()));
    co_return Response::json_text(core::json::to_text(*found));
}

// GET /world/embeds/slack: the person's own recorded Slack message behind a link.
core::Task<ApiResult<>> slack_embed(const api::AppState& state, Ext<auth::UserId> user,
                                    Query<world::SlackEmbedQuery> query) {
    auto embed = co_await state.store.transact(slack::slack_embed_in, user->id, std::move(query->url));
    if (!embed) co_return std::unexpected(internal(embed.error()));
    if (!*embed) co_return Response::empty(404);
    co_return Response::json_text(core::json::to_text(**embed));
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_sessions>("/world/agents/{id}/sessions", state);
    r.get<list_runs>("/world/agents/{id}/runs", state);
    r.get<list_session_briefs>("/world/sessions", state);
    r.get<session_runs>("/world/sessions/{id}/runs", state);
    r.post<session_followup>("/world/sessions/{id}/messages", state);
    r.post<session_review>("/world/sessions/{id}/review", state);
    r.get<run_text>("/world/runs/{id}/text", state);
    r.get<run_events>("/world/runs/{id}/events", state);
    r.post<world::upload>("/world/uploads", state).body_limit(10 * kMiB + 4 * kKiB);
    r.get<world::get_upload>("/world/uploads/{id}", state);
    r.get<notifications>("/world/notifications", state);
    r.get<away_summary>("/world/away", state);
    r.post<notifications_seen>("/world/notifications/seen", state);
    r.post<notifications_clear>("/world/notifications/clear", state);
    r.get<search>("/world/search", state);
    r.get<slack_embed>("/world/embeds/slack", state);
    r.get<list_events>("/world/events", state);
    r.get<world::stream>("/world/stream", state);
}

}  // namespace nubo::routes::activity
