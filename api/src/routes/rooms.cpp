// Quest rooms; paths relative to "/api". A person enters a room by the quest rule or, failing
// that, by the room rule (a person member, a board member); one who came in only by the room rule
// is a guest and may do less.
#include "api/src/routes/rooms.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/room_requests.hpp"
#include "api/src/routes/world/quest_access.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/clarifications/questions.hpp"
#include "shared/src/clarifications/room_asking.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/quests/open_rooms.hpp"
#include "shared/src/quests/quest_questions.hpp"
#include "shared/src/quests/room_asking.hpp"
#include "shared/src/quests/room_members.hpp"
#include "shared/src/variety/variety.hpp"

#include <algorithm>

namespace nubo::routes::rooms {

namespace {

using api::ApiResult;

constexpr std::string_view kNotOwner = "Only the quest's owner can change its room";
constexpr std::string_view kReadOnlyGuest =
    "You can read this quest room but not post in it. Ask the workspace owner for edit access.";
constexpr std::string_view kNameAMember = "Name an agent (agent_id) or a person (user_id)";
constexpr std::string_view kNotAMember = "Not a member";
constexpr std::string_view kNoSuchQuestion = "No such question of your agents";
constexpr std::string_view kWriteAnAnswer = "Write an answer";
constexpr std::string_view kAlreadySettled = "That question is already settled";

// A store's refusal sentence is said to the person with `status`; any other error is a fault
// whose own text stays in the log.
api::ApiError store_refusal(const Error& e, int status) {
    if (e.is_refusal()) return refuse(status, e.outermost());
    return failure(e);
}

bool ascii_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::lower_ascii(a) == core::text::lower_ascii(b);
}

// GET /world/tasks/{id}/members and /world/tasks/{id}/room/members: bare refusals.
core::Task<ApiResult<>> list_members(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    auto entry = co_await canonical_room_access(state, *viewer, *id);
    if (!entry) co_return std::unexpected(api::status(entry.error().status));
    auto agents = co_await state.store.transact(nubo::agents::list_agents_in, viewer->org_id);
    if (!agents) co_return std::unexpected(world::bare(world::internal(agents.error())));
    std::vector<Uuid> visible;
    for (const auto& a : *agents)
        if (nubo::agents::room_listed_for(*viewer, a)) visible.push_back(a.id);
    auto members = co_await state.store.transact(nubo::quests::room_members_for_in, entry->quest.id, visible);
    if (!members) co_return std::unexpected(world::bare(world::internal(members.error())));
    core::json::ObjectWriter w;
    w.field("members", *members);
    co_return Response::json_text(w.finish());
}

// POST /world/tasks/{id}/members and /world/tasks/{id}/room/members
core::Task<ApiResult<>> add_member(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id,
                                   Json<MemberBody> body) {
    auto room = co_await owner_task(state, *viewer, *id);
    if (!room) co_return std::unexpected(std::move(room).error());
    const auto& b = *body;
    std::optional<std::string> kind;
    std::optional<Uuid> member;
    if (!b.member_kind) {
        if (b.agent_id) kind = "agent", member = b.agent_id;
        else if (b.user_id) kind = "person", member = b.user_id;
    } else if (*b.member_kind == "agent") {
        kind = "agent", member = b.agent_id;
    } else if (*b.member_kind == "person") {
        kind = "person", member = b.user_id;
    }
    if (kind && b.member_id) member = b.member_id;
    if (!kind || !member) co_return std::unexpected(refuse(400, std::string(kNameAMember)));

    if (*kind == "agent") {
        auto agent = co_await state.store.transact(nubo::agents::get_agent_in, *member);
        if (!agent) co_return std::unexpected(failure(agent.error()));
        if (!*agent || !nubo::agents::in_viewers_org(*viewer, **agent))
            co_return std::unexpected(refuse(400, std::string(nubo::quests::kOwnersAgentsOnly)));
    }
    nubo::quests::NewRoomMember request{.kind = *kind, .id = *member, .role = b.role, .added_by = viewer->user_id};
    auto added = co_await state.store.transact(nubo::quests::add_room_member_in, *id, request);
    if (!added) {
        int status = added.error().outermost() == nubo::quests::kAlreadyMember ? 409 : 400;
        co_return std::unexpected(store_refusal(added.error(), status));
    }
    co_return Response::json_text(core::json::to_text(*added));
}

// DELETE /world/tasks/{id}/members/{kind}/{member_id}
core::Task<ApiResult<>> remove_member(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                      Path<Uuid, std::string, Uuid> path) {
    const auto& [id, kind, member] = path.values;
    auto room = co_await owner_task(state, *viewer, id);
    if (!room) co_return std::unexpected(std::move(room).error());
    auto removed = co_await state.store.transact(nubo::quests::remove_room_member_in, id, kind, member);
    if (!removed) co_return std::unexpected(store_refusal(removed.error(), 409));
    if (!*removed) co_return std::unexpected(refuse(404, std::string(kNotAMember)));
    co_return Response::empty(204);
}

// The agents a post addresses: ids and names in `to`, then "@" mentions; none twice.
ApiResult<std::vector<nubo::agents::WorldAgent>> targets_of(const RoomMessageBody& body,
                                                      const std::vector<nubo::rooms::RoomMember>& members,
                                                      const std::vector<nubo::agents::WorldAgent>& room_agents) {
    std::vector<nubo::agents::WorldAgent> targets;
    auto add = [&](const nubo::agents::WorldAgent& a) {
        if (std::ranges::none_of(targets, [&](const auto& t) { return t.id == a.id; })) targets.push_back(a);
    };
    for (const auto& entry : body.to) {
        std::optional<nubo::agents::WorldAgent> found;
        if (auto uuid = core::parse_uuid(entry)) {
            auto it = std::ranges::find(room_agents, *uuid, &nubo::agents::WorldAgent::id);
            if (it != room_agents.end()) found = *it;
        }
        if (!found && body.resolves()) found = named_agent(entry, members, room_agents);
        if (!found) return std::unexpected(refuse(400, std::string(nubo::clarifications::kAgentNotInRoom)));
        add(*found);
    }
    if (body.resolves())
        for (const auto& handle : nubo::quests::mentions(body.body))
            if (auto found = named_agent(handle, members, room_agents)) add(*found);
    return targets;
}

// POST /world/tasks/{id}/room/messages
core::Task<ApiResult<>> post_room_message(const api::AppState& state, Ext<auth::UserId> user,
                                          Ext<orgs::Viewer> viewer, Path<Uuid> id, Json<RoomMessageBody> body) {
    auto entry = co_await canonical_room_access(state, *viewer, *id);
    if (!entry) co_return std::unexpected(refuse(entry.error().status));
    const auto& quest = entry->quest.id;
    if (entry->guest) {
        auto room = co_await state.store.transact(nubo::quests::room_of_in, quest);
        if (!room) co_return std::unexpected(failure(room.error()));
        auto person = co_await state.store.transact(nubo::quests::is_room_person_in, *room, user->id);
        if (!person) co_return std::unexpected(failure(person.error()));
        if (!*person) {
            if (viewer->role <= orgs::Role::read) co_return std::unexpected(refuse(403, std::string(kReadOnlyGuest)));
            auto editor = co_await state.store.transact(nubo::quests::room_board_editor_in, quest, user->id);
            if (!editor) co_return std::unexpected(failure(editor.error()));
            if (!*editor) co_return std::unexpected(refuse(403, std::string(kReadOnlyGuest)));
        }
    }
    auto asking = co_await state.store.transact(nubo::quests::room_asking_in, quest);
    if (!asking) co_return std::unexpected(failure(asking.error()));
    if (!*asking) co_return std::unexpected(refuse(404));
    auto owner = co_await state.store.transact(nubo::quests::room_owner_in, quest);
    if (!owner) co_return std::unexpected(failure(owner.error()));
    auto members = co_await state.store.transact(nubo::quests::room_members_in, quest);
    if (!members) co_return std::unexpected(failure(members.error()));
    auto org_agents = co_await state.store.transact(nubo::agents::list_agents_in, viewer->org_id);
    if (!org_agents) co_return std::unexpected(failure(org_agents.error()));

    std::vector<nubo::agents::WorldAgent> room_agents;
    for (auto& a : *org_agents) {
        bool member = std::ranges::any_of(*members, [&](const nubo::rooms::RoomMember& m) {
            return m.member_kind == "agent" && m.member_id == a.id;
        });
        if (entry->guest && !member) continue;
        if (nubo::quests::can_ask_room_agent(*viewer, *owner, a)) room_agents.push_back(std::move(a));
    }
    auto targets = targets_of(*body, *members, room_agents);
    if (!targets) co_return std::unexpected(std::move(targets).error());
    auto author = co_await name_of(state, user->id);
    auto posted = co_await nubo::clarifications::post_room_message(state.store, *viewer, **asking, std::move(author),
                                                             body->body, std::move(*targets));
    if (!posted) co_return std::unexpected(store_refusal(posted.error(), 400));
    core::json::ObjectWriter w;
    w.field("asked", posted->asked).uuid("message", posted->message);
    co_return Response::json_text(w.finish());
}

// GET /world/tasks/{id}/questions
core::Task<ApiResult<>> list_questions(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id,
                                       Query<QuestionQuery> query) {
    auto entry = co_await canonical_room_access(state, *viewer, *id);
    if (!entry) co_return std::unexpected(refuse(entry.error().status));
    const auto& quest = entry->quest.id;
    auto questions = co_await state.store.transact(nubo::clarifications::room_questions_as_in, quest,
                                                   std::optional<orgs::Viewer>(*viewer), query->open_only());
    if (!questions) co_return std::unexpected(failure(questions.error()));
    auto room = co_await state.store.transact(nubo::quests::room_of_in, quest);
    if (!room) co_return std::unexpected(failure(room.error()));
    auto decisions = co_await state.store.transact(nubo::clarifications::decision_summary_as_in, *room,
                                                   std::optional<orgs::Viewer>(*viewer));
    if (!decisions) co_return std::unexpected(failure(decisions.error()));
    core::json::ObjectWriter w;
    w.field("decisions", *decisions).field("questions", *questions);
    co_return Response::json_text(w.finish());
}

// The question when one of the caller's agents asked it.
core::Task<ApiResult<nubo::clarifications::OwnedQuestion>> owner_question(const api::AppState& state, const Uuid& user,
                                                                    const Uuid& question) {
    auto found = co_await state.store.transact(nubo::clarifications::owner_question_in, question, user);
    if (!found) co_return std::unexpected(failure(found.error()));
    if (!*found) co_return std::unexpected(refuse(404, std::string(kNoSuchQuestion)));
    co_return **found;
}

core::Task<ApiResult<>> settle_answer(const api::AppState& state, const Uuid& question, nubo::quests::Settle settle) {
    auto settled = co_await nubo::clarifications::settle_question(state.store, question, std::move(settle));
    if (!settled) co_return std::unexpected(failure(settled.error()));
    if (!*settled) co_return std::unexpected(refuse(409, std::string(kAlreadySettled)));
    co_return Response::json_text(core::json::to_text(**settled));
}

// POST /world/questions/{id}/answer: the asking agent's owner, or a writer who edits the room's
// board.
core::Task<ApiResult<>> answer_question(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role,
                                        Path<Uuid> id, Json<AnswerBody> body) {
    // However the owner's lookup fails, the board is the only other way in; its failure is not
    // reported.
    auto owned = co_await state.store.transact(nubo::clarifications::owner_question_in, *id, user->id);
    if (!owned || !*owned) {
        if (*role <= orgs::Role::read) co_return std::unexpected(refuse(404, std::string(kNoSuchQuestion)));
        auto quest = co_await state.store.transact(nubo::clarifications::question_quest_in, *id);
        if (!quest) co_return std::unexpected(failure(quest.error()));
        if (!*quest || !**quest) co_return std::unexpected(refuse(404, std::string(kNoSuchQuestion)));
        auto editor = co_await state.store.transact(nubo::quests::room_board_editor_in, ***quest, user->id);
        if (!editor) co_return std::unexpected(failure(editor.error()));
        if (!*editor) co_return std::unexpected(refuse(404, std::string(kNoSuchQuestion)));
    }
    auto answer = core::text::trim(body->answer);
    if (answer.empty()) co_return std::unexpected(refuse(400, std::string(kWriteAnAnswer)));
    auto name = co_await name_of(state, user->id);
    auto settle = nubo::quests::Settle::make(nubo::quests::Outcome::answered, std::string(answer), nubo::quests::Who::person(user->id, name));
    // As sent: the settlement cleans them once.
    settle.refs = body->refs;
    co_return co_await settle_answer(state, *id, std::move(settle));
}

// POST /world/questions/{id}/pass-up: only the asking agent's owner.
core::Task<ApiResult<>> pass_up(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                Json<PassUpBody> body) {
    auto owned = co_await owner_question(state, user->id, *id);
    if (!owned) co_return std::unexpected(std::move(owned).error());
    auto name = co_await name_of(state, user->id);
    auto settle = nubo::quests::Settle::make(nubo::quests::Outcome::passed_up, body->suggestion.value_or(""),
                                       nubo::quests::Who::person(user->id, name));
    settle.why = nubo::quests::pass_up_reason(body->why.value_or(""));
    co_return co_await settle_answer(state, *id, std::move(settle));
}

// POST /world/questions/{id}/park
core::Task<ApiResult<>> park(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto owned = co_await owner_question(state, user->id, *id);
    if (!owned) co_return std::unexpected(std::move(owned).error());
    auto name = co_await name_of(state, user->id);
    auto parked = co_await nubo::clarifications::park_question(state.store, *id, user->id, std::move(name));
    if (!parked) co_return std::unexpected(failure(parked.error()));
    if (!*parked) co_return std::unexpected(refuse(409, std::string(kAlreadySettled)));
    core::json::ObjectWriter w;
    w.field("settled", (*parked)->settled).uuid("todo_id", (*parked)->todo_id);
    co_return Response::json_text(w.finish());
}

// GET /world/agents/{id}/crew-preview: the agent guard has admitted the caller.
core::Task<ApiResult<>> crew_preview(const api::AppState& state, Path<Uuid> id) {
    auto agent = co_await state.store.transact(nubo::agents::get_agent_in, *id);
    if (!agent) co_return std::unexpected(world::bare(world::internal(agent.error())));
    if (!*agent) co_return std::unexpected(api::status(404));
    auto picks = co_await state.store.transact(nubo::variety::crew_preview_in, *id);
    if (!picks) co_return std::unexpected(world::bare(world::internal(picks.error())));
    nlohmann::json out = {{"defaults", nubo::variety::to_value(*picks)}};
    co_return Response::json(out);
}

}  // namespace

api::ApiError refuse(int status, std::string text) { return api::refuse(status, std::move(text)); }

api::ApiError refuse(int status) {
    auto phrase = core::http::reason_phrase(status);
    return api::refuse(status, phrase.empty() ? std::string("refused") : std::string(phrase));
}

api::ApiError failure(const Error& cause) {
    auto e = world::internal(cause);
    auto status = e.status;
    return std::move(e).saying(std::string(core::http::reason_phrase(status)));
}

core::Task<ApiResult<RoomEntry>> room_access(const api::AppState& state, const orgs::Viewer& viewer, const Uuid& quest) {
    auto task = co_await world::quest_task(state, viewer, quest);
    if (task) co_return RoomEntry{std::move(*task), false};
    if (task.error().status != 403) co_return std::unexpected(api::status(task.error().status));

    auto found = co_await state.store.transact(nubo::quests::get_task_in, quest);
    if (!found) co_return std::unexpected(api::status(world::internal(found.error()).status));
    if (!*found) co_return std::unexpected(api::status(404));
    auto owner = co_await state.store.transact(nubo::quests::room_owner_in, quest);
    if (!owner) co_return std::unexpected(api::status(world::internal(owner.error()).status));
    if (*owner && **owner == viewer.user_id) co_return RoomEntry{std::move(**found), false};
    std::vector<Uuid> rooms{quest};
    auto open = co_await state.store.transact(nubo::quests::open_rooms_in, rooms, viewer);
    if (!open) co_return std::unexpected(api::status(world::internal(open.error()).status));
    if (open->contains(quest)) co_return RoomEntry{std::move(**found), true};
    co_return std::unexpected(api::status(403));
}

core::Task<ApiResult<RoomEntry>> canonical_room_access(const api::AppState& state, const orgs::Viewer& viewer,
                                                       const Uuid& quest) {
    auto entry = co_await room_access(state, viewer, quest);
    if (!entry) co_return entry;
    auto room = co_await state.store.transact(nubo::quests::room_of_in, quest);
    if (!room) co_return std::unexpected(api::status(world::internal(room.error()).status));
    if (*room == quest) co_return entry;
    co_return co_await room_access(state, viewer, *room);
}

core::Task<ApiResult<nubo::quests::AgentTask>> owner_task(const api::AppState& state, const orgs::Viewer& viewer,
                                                    const Uuid& quest) {
    auto entry = co_await canonical_room_access(state, viewer, quest);
    if (!entry) co_return std::unexpected(refuse(entry.error().status));
    auto owner = co_await state.store.transact(nubo::quests::room_owner_in, entry->quest.id);
    if (!owner) co_return std::unexpected(failure(owner.error()));
    if (!*owner || **owner != viewer.user_id) co_return std::unexpected(refuse(403, std::string(kNotOwner)));
    co_return std::move(entry->quest);
}

core::Task<std::string> name_of(const api::AppState& state, const Uuid& user) {
    auto name = co_await state.store.transact(orgs::user_display_name_in, user);
    if (!name || !*name) co_return std::string(nubo::messages::kUnnamedAuthor);
    co_return std::move(**name);
}

std::optional<nubo::agents::WorldAgent> named_agent(std::string_view name, const std::vector<nubo::rooms::RoomMember>& members,
                                              const std::vector<nubo::agents::WorldAgent>& agents) {
    auto wanted = core::text::trim(name);
    while (wanted.starts_with('@')) wanted.remove_prefix(1);
    std::vector<const nubo::agents::WorldAgent*> candidates;
    for (const auto& a : agents)
        if (ascii_equal(a.slug, wanted) || ascii_equal(a.name, wanted)) candidates.push_back(&a);
    for (const auto& m : members) {
        if (!m.name || !ascii_equal(*m.name, wanted)) continue;
        // The name belongs to a person or a session of the room: it addresses no agent.
        if (m.member_kind != "agent") return std::nullopt;
        auto it = std::ranges::find(agents, m.member_id, &nubo::agents::WorldAgent::id);
        if (it != agents.end()) candidates.push_back(&*it);
    }
    auto by_id = [](const nubo::agents::WorldAgent* a) { return a->id; };
    std::ranges::sort(candidates, {}, by_id);
    auto [first, last] = std::ranges::unique(candidates, {}, by_id);
    candidates.erase(first, last);
    if (candidates.size() != 1) return std::nullopt;
    return *candidates.front();
}

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<post_room_message>("/world/tasks/{id}/room/messages", state);
    r.get<list_members>("/world/tasks/{id}/members", state);
    r.post<add_member>("/world/tasks/{id}/members", state);
    r.get<list_members>("/world/tasks/{id}/room/members", state);
    r.post<add_member>("/world/tasks/{id}/room/members", state);
    r.get<crew_preview>("/world/agents/{id}/crew-preview", state);
    r.del<remove_member>("/world/tasks/{id}/members/{kind}/{member_id}", state);
    r.get<list_questions>("/world/tasks/{id}/questions", state);
    r.post<answer_question>("/world/questions/{id}/answer", state);
    r.post<pass_up>("/world/questions/{id}/pass-up", state);
    r.post<park>("/world/questions/{id}/park", state);
}

}  // namespace nubo::routes::rooms
