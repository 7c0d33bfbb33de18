// Talking to other agents and to the caller's own executor sessions, and keeping the caller's main
// conversation manageable: a fresh start of its mind, and clearing away failed turns that did nothing.
#include "agent/src/world/mcp/calls.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/open_questions.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/quests/room_asking.hpp"
#include "shared/src/quick/quick_chats.hpp"
#include "shared/src/runs/run_diagnosis.hpp"
#include "shared/src/runs/run_endings.hpp"
#include "shared/src/runs/session_refs.hpp"

#include <fmt/format.h>

#include <map>

namespace nubo::mcp {

namespace {

using core::db::Session;

constexpr std::string_view kNoSuchSession = "no such session or quest of yours; use my_sessions";

// The string as given, untrimmed; the aside choice trims it itself.
std::optional<std::string> json_string(const json& arguments, std::string_view key) {
    auto* v = arg_value(arguments, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Reply message_agent_in(Session& s, const Server* self, const json& arguments) {
    auto reference = NUBO_TRY(required_text(arguments, "agent"));
    auto target = NUBO_TRY(self->agent_in(s, reference));
    if (target.id == self->agent.id) return fail("that is you");
    auto text = prompts::plain_dashes(NUBO_TRY(required_text(arguments, "text")));
    auto body = NUBO_TRY(messages::expand_message_links_in(s, self->agent.id, text));
    messages::AgentNote note{.to = target.id,
                             .from = self->agent.id,
                             .name = self->agent.name,
                             .slug = self->agent.slug,
                             .body = std::move(body)};
    auto message = NUBO_TRY(messages::post_agent_note_in(s, note));
    auto ref = links::short_ref(message.id);
    if (target.paused_reason)
        return fmt::format("Sent to {} as msg:{}, but {} is paused, so it will only read it once its owner resumes it.",
                           target.name, ref, target.name);
    return fmt::format("Sent to {} as msg:{}. Their reply will arrive as a message event.", target.name, ref);
}

Reply ask_aside_in(Session& s, const Server* self, const json& arguments) {
    auto reference = NUBO_TRY(required_text(arguments, "agent"));
    auto target = NUBO_TRY(self->agent_in(s, reference));
    const auto& me = self->agent;
    if (!me.owner_user_id || !target.owner_user_id || *me.owner_user_id != *target.owner_user_id)
        return fail(fmt::format("{} works for someone else, so you cannot pull them aside; use message_agent instead",
                                target.name));
    auto choice =
        NUBO_TRY(conversations::AsideChoice::parse(json_string(arguments, "cli"), json_string(arguments, "model")));
    auto question = NUBO_TRY(required_text(arguments, "question"));
    json origin = {{"kind", "agent"}, {"agent_id", core::to_string(me.id)}, {"name", me.name}};
    auto run = NUBO_TRY(conversations::start_aside_in(s, target.id, origin, question, choice));
    return fmt::format("Pulled {} aside (session {}). The answer arrives as an aside.answered event.", target.name,
                       core::to_string(run.session_id));
}

// The session a follow-up goes to, with what is sent.
struct FollowupPlan {
    runs::AgentSession session;
    std::string text;
    bool interrupt = false;
};

Result<FollowupPlan> plan_followup_in(Session& s, const Server* self, const json& arguments) {
    auto reference = NUBO_TRY(required_text(arguments, "session"));
    auto session = NUBO_TRY(self->session_or_quest_session_in(s, reference));
    bool interrupt = arg_flag(arguments, "interrupt").value_or(false);
    auto text = NUBO_TRY(required_text(arguments, "text"));
    return FollowupPlan{std::move(session), std::move(text), interrupt};
}

core::Task<Reply> message_session(const Server& server, json arguments) {
    const Server* self = &server;
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    auto plan = co_await (*store)->transact(plan_followup_in, self, std::move(arguments));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    auto run = co_await conversations::start_followup(**store, plan->session, plan->text, server.agent.name,
                                                      plan->interrupt);
    if (!run) co_return std::unexpected(std::move(run.error()));
    co_return fmt::format("Sent. Session {} will reply as a session.replied event (run {}).", short_id(plan->session.id),
                          short_id(run->id));
}

Reply my_sessions_in(Session& s, const Server* self, const json&) {
    auto briefs = NUBO_TRY(runs::session_briefs_in(s, self->agent.id, std::nullopt, 30));
    std::vector<Uuid> ids;
    for (const auto& b : briefs) ids.push_back(b.id);
    auto waiting = NUBO_TRY(runs::disk_waiting_in(s, runs::DiskScope::session, ids));
    std::map<Uuid, Uuid> room_of;
    std::vector<Uuid> rooms;
    for (const auto& b : briefs) {
        if (!b.task_id || room_of.contains(*b.task_id)) continue;
        auto room = NUBO_TRY(quests::room_asking_in(s, *b.task_id));
        if (!room) continue;
        room_of[*b.task_id] = room->room_id;
        rooms.push_back(room->room_id);
    }
    auto questions = NUBO_TRY(clarifications::open_questions_by_quest_in(s, rooms));
    std::vector<std::string> lines;
    for (const auto& b : briefs) {
        if (b.role != "task" && b.role != "review") continue;
        std::string state;
        if (waiting.contains(b.id))
            state = ", waiting for disk space on its device, starts by itself once there is room";
        else if (b.running)
            state = ", working";
        auto report = b.summary ? " :: " + short_text(*b.summary, 240) : std::string();
        std::string asked;
        // A room's open questions show once, under the first of its sessions.
        if (auto room = b.task_id ? room_of.find(*b.task_id) : room_of.end(); room != room_of.end())
            if (auto open = questions.find(room->second); open != questions.end()) {
                for (const auto& [id, text] : open->second)
                    asked += fmt::format("\n    open question {}: {}", short_id(id), short_text(text, 200));
                questions.erase(open);
            }
        lines.push_back(fmt::format("- {} {} on {} {} [{}{}] {}{}{}", short_id(b.id), b.role, b.backend, b.model,
                                    b.status, state, b.task_title.value_or(""), report, asked));
    }
    if (lines.empty()) return std::string("No executor sessions yet.");
    auto out = fmt::format("{}", fmt::join(lines, "\n"));
    if (out.find("open question") != std::string::npos) out += "\nDecide open questions with answer_question, or pass_up the ones that are your person's.";
    return out;
}

Reply offer_memory_body(Session& s, const Server* self, const json& arguments) {
    if (!self->quick_session) return fail("offer_memory only works in a quick chat");
    auto line = NUBO_TRY(required_text(arguments, "line"));
    NUBO_TRY(quick::offer_memory_in(s, self->agent, *self->quick_session, line));
    return std::string(
        "Offered. They decide with the Remember button; do not save it any other way. Now write your full answer to "
        "everything they asked as your last message: text from before this call is not shown.");
}

// The target of the two maintenance tools: the caller, or another agent of its person.
Result<agents::WorldAgent> maintenance_target(Session& s, const Server* self, const json& arguments) {
    return self->other_managed_in(s, arg_text(arguments, "agent"));
}

Reply reset_context_in(Session& s, const Server* self, const json& arguments) {
    auto target = NUBO_TRY(maintenance_target(s, self, arguments));
    bool own = target.id == self->agent.id;
    json payload = own ? json{{"origin", "self"}} : json{{"origin", "agent"}, {"by", self->agent.name}};
    if (!NUBO_TRY(context::request_context_reset_in(s, target.id, payload)))
        return std::string("A reset is already queued.");
    if (own)
        return std::string(
            "Reset queued. Your next idle moment gives you one turn to rewrite your notes with update_my_notes; once "
            "they save, your mind starts fresh.");
    return fmt::format(
        "Reset queued for {}. Their next idle moment gives them one turn to rewrite their notes; once those save, "
        "their mind starts fresh.",
        target.name);
}

Reply tidy_history_in(Session& s, const Server* self, const json& arguments) {
    auto target = NUBO_TRY(maintenance_target(s, self, arguments));
    auto removed = NUBO_TRY(runs::tidy_failed_turns_in(s, target.id, 0));
    if (removed == 0) return std::string("Nothing to tidy: no empty failed turns.");
    auto whose = target.id == self->agent.id ? std::string("your") : target.name + "'s";
    return fmt::format("Removed {} empty failed turns from {} history.", removed, whose);
}

}  // namespace

std::string session_key(std::string_view reference) {
    auto key = core::text::trim(reference);
    if (key.starts_with("session:"))
        key = core::text::trim(key.substr(8));
    else if (key.starts_with("quest:"))
        key = core::text::trim(key.substr(6));
    return std::string(key);
}

Result<runs::AgentSession> Server::session_or_quest_session_in(core::db::Session& s,
                                                               std::string_view reference) const {
    auto key = session_key(reference);
    auto prefix = core::text::lower(key);
    // An empty key would match every session in scope and pick whichever changed last.
    if (prefix.empty()) return fail(std::string(kNoSuchSession));
    auto [scope_agent, scope_owner] = session_scope();
    if (auto found = NUBO_TRY(runs::find_session_for_in(s, scope_agent, scope_owner, key))) return std::move(*found);
    auto quests = NUBO_TRY(runs::quests_by_prefix_in(s, agent.id, scope_owner, prefix, 2));
    if (quests.size() != 1) return fail(std::string(kNoSuchSession));
    auto open = NUBO_TRY(runs::open_task_session_in(s, quests.front()));
    if (!open)
        return fail(fmt::format(
            "that quest has no open session to message. Resume it with start_task on task_id {}, which continues it "
            "in a fresh session on the same branch",
            core::to_string(quests.front())));
    return std::move(*open);
}

const Bodies& messaging_bodies() {
    static const Bodies table = {
        {"message_agent", &store_body<message_agent_in>},   {"ask_aside", &store_body<ask_aside_in>},
        {"message_session", &message_session}, {"my_sessions", &store_body<my_sessions_in>},
        {"offer_memory", &store_body<offer_memory_body>},
        {"reset_context", &store_body<reset_context_in>},   {"tidy_history", &store_body<tidy_history_in>},
    };
    return table;
}

}  // namespace nubo::mcp
