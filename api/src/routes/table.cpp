// Every route of nubo-api, one registration a line, grouped by area in registration order.
// A route whose handler is not written yet is bound to routes::not_built with the extractors its
// handler will take; writing the handler means replacing not_built<...> on that one line.
// scripts/standins.sh reads this file to list those lines, so keep each registration on one line.
#include "api/src/routes/table.hpp"

#include "api/src/login_link.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/tokens.hpp"
#include "api/src/routes/users.hpp"
#include "api/src/state.hpp"
#include "core/http/extract.hpp"
#include "core/http/json.hpp"
#include "core/http/websocket.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nubo::api {

namespace {

using core::http::Bytes;
using core::http::Headers;
using core::http::Json;
using core::http::JsonObject;
using core::http::Method;
using core::http::OptionalJson;
using core::http::Path;
using core::http::Peer;
using core::http::Query;
using core::http::QueryParams;
using core::http::Request;
using core::http::Router;
using core::http::Text;
using core::http::WebSocketUpgrade;
using routes::not_built;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

}  // namespace

void register_person_routes(Router& r, const AppState& state) {
    // Agents, kit and profile
    r.get<not_built<>>("/world/agents", state);
    r.post<not_built<Json<JsonObject>>>("/world/agents", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/agents/{id}", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/tidy", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/reset-context", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/context", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/context", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/context/compact", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/context/reset", state);
    r.post<not_built<Path<Uuid>, OptionalJson<JsonObject>>>("/world/agents/{id}/fork", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/usage", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/assistant", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/subscriptions", state);
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/subscriptions", state);
    r.get<not_built<>>("/world/mcp-servers", state);
    r.post<not_built<Json<JsonObject>>>("/world/mcp-servers", state);
    r.del<not_built<Path<Uuid>>>("/world/mcp-servers/{id}", state);
    r.get<not_built<>>("/world/skills", state);
    r.post<not_built<Json<JsonObject>>>("/world/skills", state);
    r.del<not_built<Path<Uuid>>>("/world/skills/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/kit", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/skills/{skill_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/skills/{skill_id}", state);
    r.get<not_built<>>("/world/me", state);
    r.patch<not_built<Json<JsonObject>>>("/world/me", state);
    r.put<not_built<Headers, Bytes>>("/world/me/avatar", state);
    r.del<not_built<>>("/world/me/avatar", state);
    r.get<not_built<Path<Uuid>>>("/world/people/{id}/avatar", state);

    // Conversation
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/messages", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/messages", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/agents/{id}/messages/{message_id}", state);
    r.post<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/agents/{id}/messages/{message_id}/rewind", state);
    r.get<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/messages/{message_id}/replies", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/asides", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/direct", state);
    r.post<not_built<Path<Uuid>>>("/world/runs/{id}/retry", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/runs/{id}/stop", state);
    r.get<not_built<Path<std::string>>>("/world/messages/{reference}", state);

    // Channels, sessions, runs, uploads, the bell and the event feed
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/runs", state);
    r.get<not_built<Query<QueryParams>>>("/world/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/sessions/{id}/runs", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/messages", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/review", state);
    r.get<not_built<Path<Uuid>>>("/world/runs/{id}/text", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/runs/{id}/events", state);
    r.post<not_built<Query<QueryParams>, Headers, Bytes>>("/world/uploads", state).body_limit(10 * kMiB + 4 * kKiB);
    r.get<not_built<Path<Uuid>, Method, Headers>>("/world/uploads/{id}", state);
    r.get<not_built<Query<QueryParams>>>("/world/notifications", state);
    r.get<not_built<Query<QueryParams>>>("/world/away", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/seen", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/clear", state);
    r.get<not_built<>>("/world/channels", state);
    r.post<not_built<Json<JsonObject>>>("/world/channels", state);
    r.post<not_built<Json<JsonObject>>>("/world/dms", state);
    r.get<not_built<Query<QueryParams>>>("/world/search", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/slack", state);
    r.get<not_built<Path<Uuid>>>("/world/channels/{id}", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/channels/{id}/messages", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/channels/{id}/messages", state);
    r.patch<not_built<Path<Uuid, std::int64_t>, Json<JsonObject>>>("/world/channels/{id}/messages/{message_id}", state);
    r.del<not_built<Path<Uuid, std::int64_t>>>("/world/channels/{id}/messages/{message_id}", state);
    r.get<not_built<Path<Uuid, std::int64_t>>>("/world/channels/{id}/messages/{message_id}/replies", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/channels/{id}/members", state);
    r.del<not_built<Path<Uuid, std::string, Uuid>>>("/world/channels/{id}/members/{kind}/{member_id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/channels/{id}/read", state);
    r.get<not_built<Query<QueryParams>>>("/world/events", state);
    r.get<not_built<Query<QueryParams>, Headers>>("/world/stream", state);

    // Schedules, rules, quests, milestones and world items
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/schedules", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/schedules", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/agents/{id}/schedules/{schedule_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/schedules/{schedule_id}", state);
    r.get<not_built<>>("/world/rules", state);
    r.post<not_built<Json<JsonObject>>>("/world/rules", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/rules/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/rules/{id}", state);
    r.get<not_built<>>("/world/quests", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/tasks/{id}/room", state);
    r.post<not_built<Path<Uuid>, OptionalJson<JsonObject>>>("/world/tasks/{id}/resume", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/milestones", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/milestones", state);
    r.post<not_built<Path<Uuid>>>("/world/tasks/{id}/milestones/check", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/milestones/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/milestones/{id}", state);
    r.get<not_built<>>("/world/items", state);
    r.post<not_built<Json<JsonObject>>>("/world/items", state);
    r.get<not_built<Path<Uuid>>>("/world/items/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/items/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/schedules/{id}", state);

    // Keys and environments, back-end settings, onboarding, starter team, setup scan, moving
    // out and storage
    r.get<not_built<>>("/world/environment", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/{name}", state);
    r.del<not_built<Path<std::string>>>("/world/environment/{name}", state);
    r.post<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/providers/{id}/check", state);
    r.del<not_built<Path<Uuid, std::string>>>("/world/environment/wanted/{agent_id}/{name}", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/{name}/agents", state);
    r.put<not_built<Path<std::string, std::string>, Json<JsonObject>>>("/world/environment/{name}/variants/{environment}", state);
    r.del<not_built<Path<std::string, std::string>>>("/world/environment/{name}/variants/{environment}", state);
    r.put<not_built<Json<JsonObject>>>("/world/environment/choices", state);
    r.post<not_built<Json<JsonObject>>>("/world/environment/import", state).body_limit(8 * kMiB);
    r.get<not_built<>>("/world/command-rules", state);
    r.post<not_built<Json<JsonObject>>>("/world/command-rules", state);
    r.del<not_built<Path<Uuid>>>("/world/command-rules/{id}", state);
    r.get<not_built<>>("/world/shared-keys", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/shared-keys/{name}", state);
    r.del<not_built<Path<std::string>>>("/world/shared-keys/{name}", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/shared-keys/{name}/agents", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/omp-config", state);
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/omp-config", state);
    r.del<not_built<Path<Uuid>>>("/world/agents/{id}/omp-config", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/omp-config/equip", state);
    r.get<not_built<>>("/config", state);
    r.post<not_built<>>("/world/onboarding", state);
    r.get<not_built<>>("/world/starter-team", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/starter-team", state);
    r.post<not_built<>>("/world/setup-scan", state);
    r.post<not_built<Headers>>("/world/me/move-out", state);
    r.get<not_built<>>("/world/storage", state);
    r.post<not_built<Json<JsonObject>>>("/world/storage/cleanup", state);

    // Readiness checklist
    r.get<not_built<>>("/world/readiness", state);

    // API tokens and people
    r.get<nubo::routes::tokens::list>("/world/tokens", state);
    r.post<nubo::routes::tokens::create>("/world/tokens", state);
    r.del<nubo::routes::tokens::revoke>("/world/tokens/{id}", state);
    r.get<nubo::routes::users::list>("/users", state);

    // Devices and agent placement
    r.get<not_built<>>("/world/runners", state);
    r.post<not_built<Json<JsonObject>>>("/world/runners", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/runners/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/runners/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/runner", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/runner", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/handoff", state);

    // GitHub watches, feeds and link previews
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/watches", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/watches", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/watches/{watch_id}", state);
    r.get<not_built<>>("/world/github", state);
    r.patch<not_built<Json<JsonObject>>>("/world/github", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/feeds", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/feeds", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/agents/{id}/feeds/{feed_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}/secret", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}/secret/reveal", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/link", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/link/image", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/site-icon", state);

    // Quick chats
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/quick", state);
    r.get<not_built<Query<QueryParams>>>("/world/quick", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/quick/{id}/messages", state);
    r.post<not_built<Path<Uuid>>>("/world/quick/{id}/close", state);

    // Live voice and dictation
    r.post<not_built<Path<Uuid>, Query<QueryParams>>>("/world/quick/{id}/voice", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}/voice/greeting", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}/voice/status", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/quick/{id}/voice/lines", state);
    r.post<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/voice", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/voice/token", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/voice/status", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/voice/greeting", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/voice/lines", state);
    r.get<not_built<>>("/world/dictation", state);
    r.post<not_built<Json<JsonObject>>>("/world/dictation/transcribe", state).body_limit(16 * kMiB);

    // Shell runs and terminal sessions
    r.get<not_built<Path<Uuid>>>("/world/shell/{id}", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/cancel", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/share", state);
    r.post<not_built<Headers, Json<JsonObject>>>("/world/terminal/sessions", state);
    r.del<not_built<Path<Uuid>>>("/world/terminal/sessions/{id}", state);

    // Quests, to-dos, quest rooms and teams
    r.get<not_built<>>("/tasks", state);
    r.post<not_built<Json<JsonObject>>>("/tasks", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/tasks/{id}", state);
    r.del<not_built<Path<Uuid>>>("/tasks/{id}", state);
    r.get<not_built<Query<QueryParams>>>("/world/todos", state);
    r.post<not_built<Json<JsonObject>>>("/world/todos", state);
    r.post<not_built<Json<JsonObject>>>("/world/todos/order", state);
    r.get<not_built<Path<Uuid>>>("/world/todos/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/todos/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/todos/{id}/decide", state);
    r.del<not_built<Path<Uuid>>>("/world/todos/{id}/proposals", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/room/messages", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/members", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/members", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/room/members", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/room/members", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/crew-preview", state);
    r.del<not_built<Path<Uuid, std::string, Uuid>>>("/world/tasks/{id}/members/{kind}/{member_id}", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/tasks/{id}/questions", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/questions/{id}/answer", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/questions/{id}/pass-up", state);
    r.post<not_built<Path<Uuid>>>("/world/questions/{id}/park", state);
    r.get<not_built<>>("/world/teams", state);
    r.post<not_built<Json<JsonObject>>>("/world/teams", state);
    r.get<not_built<Path<Uuid>>>("/world/teams/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/teams/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/teams/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/teams/{id}/members", state);
    r.del<not_built<Path<Uuid, std::string, Uuid>>>("/world/teams/{id}/members/{kind}/{member_id}", state);

    // Reports and shared workspaces
    r.get<not_built<Query<QueryParams>>>("/world/reports", state);
    r.post<not_built<Json<JsonObject>>>("/world/reports", state);
    r.get<not_built<Query<QueryParams>>>("/world/reports/find", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/reports/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/revisions", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/canvas", state);
    r.post<not_built<Path<Uuid>>>("/world/reports/{id}/practice", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/marks", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/presence", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/presence", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/members", state);
    r.post<not_built<Path<Uuid>>>("/world/reports/{id}/room", state);
    r.put<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/reports/{id}/members/{user}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/reports/{id}/members/{user}", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/reports/{id}/marks/{mark}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/reports/{id}/marks/{mark}", state);
    r.get<not_built<Path<Uuid, std::int64_t>>>("/world/reports/{id}/revisions/{revision}", state);
    r.post<not_built<Path<Uuid, std::int64_t>>>("/world/reports/{id}/revisions/{revision}/restore", state);

    // Sharing a report as a page
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/share", state);
    r.get<not_built<Path<Uuid>, Headers>>("/page-frame/{id}", state);

    // Practice and the academy
    r.get<not_built<Query<QueryParams>>>("/world/practice", state);
    r.post<not_built<Json<JsonObject>>>("/world/practice", state);
    r.get<not_built<Query<QueryParams>>>("/world/practice/coaches", state);
    r.get<not_built<Path<std::string>>>("/world/practice/attempts/{id}", state);
    r.post<not_built<Path<std::string>>>("/world/practice/attempts/{id}/resend", state);
    r.get<not_built<Path<Uuid>>>("/world/practice/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/practice/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/practice/{id}/ready", state).body_limit(3008 * kKiB);
    r.get<not_built<>>("/world/regions", state);
    r.get<not_built<Path<Uuid>>>("/world/regions/{id}", state);
    r.get<not_built<>>("/world/nubo/presets", state);
    r.get<not_built<Path<Uuid>>>("/world/npcs/{id}/talk", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/npcs/{id}/talk", state);
    r.get<not_built<>>("/world/challenges", state);
    r.get<not_built<Path<Uuid>>>("/world/challenges/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/challenges/{id}/attempts", state);
    r.get<not_built<Path<Uuid>>>("/world/attempts/{id}", state);
    r.get<not_built<>>("/world/adventures", state);
    r.get<not_built<>>("/world/progress", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/academy/offer", state);
    r.put<not_built<Json<JsonObject>>>("/world/academy", state);
}

void register_runner_routes(Router& r, const AppState& state) {
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/heartbeat", state);
    r.post<not_built<Path<Uuid>, Headers, Bytes>>("/{runner_id}/claim", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/poll", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/pr-checks", state);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/shell/claim", state);
    r.post<not_built<Path<Uuid, Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/shell/{run_id}/output", state);
    r.post<not_built<Path<Uuid, Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/shell/{run_id}/finish", state);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/terminal/claim", state);
    r.get<not_built<Path<Uuid, Uuid>, Headers, WebSocketUpgrade>>("/{runner_id}/terminal/{session_id}/socket", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/slack", state);
    r.get<not_built<Path<Uuid>, Headers>>("/{runner_id}/slack/watches", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/github", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/workspaces", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/disk", state);
    r.get<not_built<Path<Uuid>, Headers>>("/{runner_id}/stream", state);
    r.post<not_built<Path<Uuid>, Headers, Bytes>>("/leases/{lease_id}/heartbeat", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/leases/{lease_id}/events", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/leases/{lease_id}/complete", state);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/leases/{lease_id}/mcp", state);
    r.get<not_built<Path<Uuid, Uuid>, Headers>>("/leases/{lease_id}/uploads/{upload_id}", state);
    r.post<not_built<Path<Uuid>, Query<QueryParams>, Headers, Bytes>>("/leases/{lease_id}/media", state).body_limit(25 * kMiB + 4 * kKiB);
}

void register_tool_routes(Router& r, const AppState& state) {
    // The limit covers every method of the path, counted after request decompression.
    r.post<not_built<Headers, Bytes>>("/mcp", state).body_limit(kMiB);
    r.get<not_built<>>("/mcp", state).body_limit(kMiB);
    r.del<not_built<>>("/mcp", state).body_limit(kMiB);
}

void register_public_routes(Router& r, const AppState& state) {
    r.post<not_built<Headers, Text>>("/webhooks/linear", state);
    r.post<not_built<Headers, Text>>("/webhooks/clickup", state);
    r.post<not_built<Path<std::string>, Headers, Peer, Bytes>>("/webhooks/feeds/{token}", state).body_limit(256 * kKiB);
    r.get<not_built<Path<std::string>>>("/api/pages/{token}", state);
    r.get<not_built<Headers, Path<std::string>>>("/api/page-frame/link/{token}", state);
    r.get<not_built<>>("/api/page-kit.css", state);
    r.get<not_built<Query<QueryParams>, WebSocketUpgrade>>("/api/terminal/socket", state);
    r.get<auth::app_session_handoff>("/api/app-session");
}

}  // namespace nubo::api
