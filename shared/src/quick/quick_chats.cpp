#include "shared/src/quick/quick_chats.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/size.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/quick/quick_texts.hpp"
#include "shared/src/quick/thread_sessions.hpp"

#include <fmt/format.h>

namespace nubo::quick {

namespace {

using nlohmann::json;
using core::db::Session;

constexpr std::string_view kDefaultTitle = "Quick chat";
constexpr std::size_t kEventBodyChars = 400;
constexpr std::size_t kSummaryChars = 2000;

constexpr std::string_view kShareAgent = "SELECT cli, model FROM agent_profiles WHERE id = $1 FOR SHARE";
constexpr std::string_view kThreadLock = "SELECT pg_advisory_xact_lock(hashtext($1))";
constexpr std::string_view kLockQuick = "SELECT status FROM agent_sessions WHERE id = $1 AND role = 'quick' FOR UPDATE";
constexpr std::string_view kActivate = "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";
constexpr std::string_view kTouch = "UPDATE agent_sessions SET updated_at = NOW() WHERE id = $1";
constexpr std::string_view kSummary = "UPDATE agent_sessions SET summary = $2 WHERE id = $1";
constexpr std::string_view kReplied =
    "SELECT EXISTS (SELECT 1 FROM agent_messages WHERE run_id = $1 AND author_kind <> 'user')";
constexpr std::string_view kOpenOffers =
    "SELECT COUNT(*) FROM agent_messages WHERE session_id = $1 AND meta ? 'memory' AND NOT meta ? 'memory_answered'";

constexpr std::string_view kNotStarted = "this agent has not started yet; message them once first";

std::string quick_key(std::string_view what, const Uuid& a, const std::optional<Uuid>& b = std::nullopt) {
    std::string key = std::string(what) + core::to_string(a);
    if (b) key += ":" + core::to_string(*b);
    return key;
}

}  // namespace

Result<runs::AgentSession> open_quick_in(Session& s, const NewQuick& q) {
    NUBO_TRY(s.query_one(kShareAgent, q.agent));
    if (q.thread_root) {
        NUBO_TRY(s.exec(kThreadLock, quick_key("quick-thread:", q.agent, q.thread_root)));
        if (auto open = NUBO_TRY(quick_thread_session_in(s, q.agent, *q.thread_root))) return std::move(*open);
    }
    auto main_session = NUBO_TRY(runs::share_main_session_in(s, q.agent));
    if (!main_session) return fail(Error::refusal(std::string(kNotStarted)));
    const auto& main = *main_session;

    bool switched = false;
    std::string backend = main.backend;
    std::string model = q.choice.model.value_or(main.model);
    if (q.choice.cli && *q.choice.cli != main.backend) {
        if (!q.choice.model) return fail(conversations::pick_a_model_for(*q.choice.cli));
        switched = true;
        backend = *q.choice.cli;
    } else {
        auto size = NUBO_TRY(context::session_context_tokens_in(s, main, std::nullopt));
        switched = size >= context::auto_fork_limit(main.backend, main.model);
    }

    json asked_by = {{"kind", "user"}, {"user_id", core::to_string(q.user)}, {"name", q.name}, {"quick", true}};
    if (switched) asked_by["switched"] = true;
    if (q.thread_root) asked_by["thread_root"] = core::to_string(*q.thread_root);

    runs::NewSession session{
        .agent_id = q.agent,
        .role = "quick",
        .backend = std::move(backend),
        .model = std::move(model),
        .parent_session_id = main.id,
        .working_dir = main.working_dir,
        .usage_baseline = switched ? json::object() : main.usage_baseline,
        .asked_by = std::move(asked_by),
        .title = title_of(q.first_text).value_or(std::string(kDefaultTitle)),
    };
    return runs::create_session_in(s, session);
}

Result<runs::SessionRun> queue_quick_in(Session& s, const runs::AgentSession& session, const std::string& prompt) {
    auto row = NUBO_TRY(s.query_opt(kLockQuick, session.id));
    if (!row) return fail(Error::refusal("quick chat not found"));
    if (row->get<std::string>("status") == "archived")
        return fail(Error::refusal("this quick chat is closed; start a new one"));
    auto run = NUBO_TRY(runs::create_run_in(s, runs::NewRun{.session_id = session.id,
                                                           .agent_id = session.agent_id,
                                                           .kind = "quick",
                                                           .prompt = prompt,
                                                           .timeout_secs = kQuickTimeoutSecs}));
    NUBO_TRY(s.exec(kActivate, session.id));
    return run;
}

messages::NewMessage quick_message(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                   const std::optional<Uuid>& user, std::string body, const std::optional<Uuid>& run,
                                   json meta) {
    std::string kind = user ? "user" : (meta.is_object() && meta.value("system", json()) == true) ? "system" : "agent";
    if (!meta.is_object()) meta = json::object();
    meta = guests::in_thread(std::move(meta), asker(session));
    meta["quick"] = core::to_string(session.id);
    return messages::NewMessage{
        .agent_id = agent.id,
        .author_kind = kind,
        .author_user_id = user,
        .author_agent_id = kind == "agent" ? std::optional<Uuid>(agent.id) : std::nullopt,
        .body = std::move(body),
        .session_id = session.id,
        .run_id = run,
        .meta = std::move(meta),
    };
}

Result<void> announce_quick_message_in(Session& s, const agents::WorldAgent& agent, const runs::AgentSession& session,
                                       const messages::AgentMessage& message) {
    NUBO_TRY(s.exec(kTouch, session.id));
    auto root = thread_root(session);
    json payload = {
        {"message_id", core::to_string(message.id)},
        {"author", message.author_kind == "agent" ? agent.name : asker_name(session)},
        {"author_kind", message.author_kind},
        {"body", links::excerpt(message.body, kEventBodyChars)},
        {"reply_to", root ? json(core::to_string(*root)) : json(nullptr)},
        {"quick_session_id", core::to_string(session.id)},
        {"quiet", true},
    };
    events::NewEvent event("message.created");
    event.agent_id = agent.id;
    event.session_id = session.id;
    event.actor_user_id = message.author_user_id;
    event.payload = guests::in_thread(std::move(payload), asker(session));
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<messages::AgentMessage> post_quick_message_in(Session& s, const agents::WorldAgent& agent,
                                                     const runs::AgentSession& session, const std::optional<Uuid>& user,
                                                     const std::string& body, const std::optional<Uuid>& run,
                                                     const json& meta) {
    auto message = NUBO_TRY(
        messages::insert_reply_in(s, quick_message(agent, session, user, body, run, meta), thread_root(session)));
    NUBO_TRY(announce_quick_message_in(s, agent, session, message));
    return message;
}

Result<std::optional<messages::AgentMessage>> record_quick_reply_in(Session& s, const agents::WorldAgent& agent,
                                                                    const runs::AgentSession& session, const Uuid& run,
                                                                    std::string_view text, bool failed) {
    using Out = std::optional<messages::AgentMessage>;
    std::string body(core::text::trim(text));
    if (body.empty()) return Out{};
    // Two settlers of one run (a runner's report racing the lease sweeper) record one reply.
    NUBO_TRY(s.exec(kThreadLock, quick_key("quick-reply:", run)));
    if (NUBO_TRY(s.query_scalar<bool>(kReplied, run))) return Out{};
    json meta = failed ? json{{"failed", true}} : json::object();
    auto message = NUBO_TRY(post_quick_message_in(s, agent, session, std::nullopt, body, run, meta));
    NUBO_TRY(s.exec(kSummary, session.id, links::excerpt(body, kSummaryChars)));
    return Out(std::move(message));
}

Result<messages::AgentMessage> offer_memory_in(Session& s, const agents::WorldAgent& agent, const Uuid& session_id,
                                               std::string_view text) {
    auto line = NUBO_TRY(memory_line(text));
    auto session = NUBO_TRY(runs::get_session_in(s, session_id));
    if (!session || session->role != "quick" || session->agent_id != agent.id)
        return fail(Error::refusal("offer_memory works only in a quick chat or thread"));
    if (NUBO_TRY(s.query_scalar<std::int64_t>(kOpenOffers, session->id)) >= kOpenMemoryOffers)
        return fail(Error::refusal(asker_name(*session) + " has not answered your last offers yet; wait for them"));
    json meta = {{"kind", "ask"}, {"choices", json::array({"Remember", "Not now"})}, {"memory", {{"line", line}}}};
    return post_quick_message_in(s, agent, *session, std::nullopt, line, std::nullopt, meta);
}

Result<std::optional<std::string>> quick_memory_note_in(Session& s, const runs::AgentSession& session) {
    if (!switched_cli(session)) return std::optional<std::string>{};
    return std::optional<std::string>(NUBO_TRY(conversations::handoff_memory_in(s, kMemoryNoteIntro, session.agent_id)));
}

}  // namespace nubo::quick
