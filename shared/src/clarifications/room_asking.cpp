#include "shared/src/clarifications/room_asking.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/clarifications/questions.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/quests/quest_questions.hpp"
#include "shared/src/quests/room_members.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>

namespace nubo::clarifications {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kQuestionChars = 2000;
constexpr std::size_t kAssumptionChars = 600;
constexpr std::size_t kEventQuestionChars = 400;
constexpr std::size_t kPostChars = 2000;

constexpr std::string_view kSayWhat = "say what you want to know";
constexpr std::string_view kSaySomething = "say something";
constexpr std::string_view kPrivateRoom = "this room is private";
constexpr std::string_view kNoLead = "this quest has no agent yet, so its room cannot take messages";

constexpr std::string_view kInRoom =
    "SELECT EXISTS (SELECT 1 FROM agent_tasks t WHERE t.id = $1 AND (t.assigned_agent_id = $2"
    " OR EXISTS (SELECT 1 FROM quest_room_members m WHERE m.quest_id = t.id AND m.member_kind = 'agent'"
    " AND m.member_id = $2)))";
constexpr std::string_view kInsertQuestion = R"sql(
INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, kind, decision_status, routes_to, meta)
VALUES ($1, 'user', $2, $3, 'question', 'open', $4, $5) RETURNING id)sql";
constexpr std::string_view kInsertChat = R"sql(
INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, kind, meta)
VALUES ($1, 'user', $2, $3, 'chat', $4) RETURNING id)sql";

std::unexpected<Error> refused(std::string_view sentence) { return fail(Error::refusal(std::string(sentence))); }

struct Asked {
    Uuid id{};
    bool paused = false;
};

Result<Asked> ask_in(core::db::Session& s, const PersonQuestion& q) {
    auto question = quests::clip(q.question, kQuestionChars);
    if (question.empty()) return refused(kSayWhat);
    auto about = quests::clean_about(q.about);
    auto assumption = quests::clip(q.assumption, kAssumptionChars);

    auto agent = NUBO_TRY(agents::get_agent_in(s, q.agent.id));
    if (!agent || !agent->owner_user_id) return refused(kAgentNotInRoom);
    const auto& room = q.room.room_id;
    bool in_room = NUBO_TRY(s.query_one(kInRoom, room, agent->id)).get<bool>(0);
    auto owner = NUBO_TRY(quests::room_owner_in(s, room));
    auto member_only = NUBO_TRY(quests::room_post_member_only_in(s, room, q.person));
    if (!member_only) return refused(kAgentNotInRoom);
    if ((*member_only && !in_room) || !quests::can_ask_room_agent(q.person, owner, *agent)) return refused(kAgentNotInRoom);

    Json routes_to = {{"kind", "agent"}, {"id", core::to_string(agent->id)}, {"name", agent->name}};
    Json post = q.post_id ? Json(core::to_string(*q.post_id)) : Json(nullptr);
    Json meta = {
        {"task_id", core::to_string(room)},
        {"room_only", true},
        {"kind", "question"},
        {"decision_status", "open"},
        {"question",
         {{"about", about},
          {"assumption", assumption},
          {"part_id", nullptr},
          {"run_id", nullptr},
          {"helper_waiting", false},
          {"asker", q.asker},
          {"room_chat", true},
          {"post_id", post}}},
    };
    auto id = NUBO_TRY(s.query_one(kInsertQuestion, agent->id, q.person.user_id, question, routes_to, meta)).get<Uuid>(0);

    Json payload = {
        {"task_id", core::to_string(room)},
        {"session_id", nullptr},
        {"question_id", core::to_string(id)},
        {"question", quests::clip(question, kEventQuestionChars)},
        {"about", about},
        {"to", routes_to},
        {"quiet", true},
    };
    if (q.post_id) payload["post_id"] = *post.get_ptr<const std::string*>();
    auto event = events::NewEvent::make("session.asked").with_payload(std::move(payload));
    event.agent_id = agent->id;
    event.task_id = room;
    event.actor_user_id = q.person.user_id;
    auto reach = NUBO_TRY(rooms::room_reach_in(s, room));
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(event)), std::nullopt));
    NUBO_TRY(decisions_changed_in(s, room));
    return Asked{id, agent->paused_reason.has_value() || agent->archived_at.has_value()};
}

Result<Uuid> chat_in(core::db::Session& s, const Uuid& room, const Uuid& lead, const Uuid& poster,
                     const std::string& author, const std::string& body) {
    Json meta = {{"task_id", core::to_string(room)}, {"room_only", true}};
    auto id = NUBO_TRY(s.query_one(kInsertChat, lead, poster, body, meta)).get<Uuid>(0);
    auto reach = NUBO_TRY(rooms::room_reach_in(s, room));
    auto event = events::NewEvent::make("message.created")
                     .with_payload({{"message_id", core::to_string(id)},
                                    {"author", author},
                                    {"author_kind", "user"},
                                    {"body", body},
                                    {"task_id", core::to_string(room)},
                                    {"room", true},
                                    {"quiet", true}});
    event.agent_id = lead;
    event.task_id = room;
    event.actor_user_id = poster;
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(event)), std::nullopt));
    return id;
}

// Every target is checked before anything is written.
Result<void> check_targets_in(core::db::Session& s, const orgs::Viewer& viewer, const Uuid& room,
                              const std::vector<agents::WorldAgent>& targets) {
    auto member_only = NUBO_TRY(quests::room_post_member_only_in(s, room, viewer));
    if (!member_only) return refused(kPrivateRoom);
    auto owner = NUBO_TRY(quests::room_owner_in(s, room));
    auto room_agents = NUBO_TRY(quests::room_agent_ids_in(s, room));
    for (const auto& target : targets) {
        auto agent = NUBO_TRY(agents::get_agent_in(s, target.id));
        bool outside = *member_only && std::ranges::find(room_agents, target.id) == room_agents.end();
        if (!agent || outside || !quests::can_ask_room_agent(viewer, owner, *agent)) return refused(kAgentNotInRoom);
    }
    return {};
}

}  // namespace

core::Task<Result<Uuid>> ask_question(const world::WorldStore& store, PersonQuestion request) {
    auto asked = co_await store.transact(ask_in, request);
    if (!asked) co_return std::unexpected(std::move(asked).error());
    if (asked->paused) {
        auto settle = quests::Settle::make(quests::Outcome::assumed, request.agent.name + " is paused", quests::Who::nubo());
        auto settled = co_await settle_question(store, asked->id, std::move(settle));
        if (!settled) co_return std::unexpected(std::move(settled).error());
    }
    co_return asked->id;
}

core::Task<Result<RoomPost>> post_room_message(const world::WorldStore& store, orgs::Viewer viewer,
                                               quests::RoomAsking room, std::string author, std::string body,
                                               std::vector<agents::WorldAgent> targets) {
    auto text = quests::clip(body, kPostChars);
    if (text.empty()) co_return refused(kSaySomething);
    auto checked = co_await store.transact(check_targets_in, viewer, room.room_id, targets);
    if (!checked) co_return std::unexpected(std::move(checked).error());

    RoomPost post;
    if (!targets.empty()) {
        auto post_id = core::new_uuid();
        for (auto& target : targets) {
            PersonQuestion q{.asker = author, .question = text, .about = "fact", .assumption = "", .person = viewer,
                             .room = room, .agent = std::move(target), .post_id = post_id};
            auto id = co_await ask_question(store, std::move(q));
            if (!id) co_return std::unexpected(std::move(id).error());
            post.asked.push_back(*id);
        }
        co_return post;
    }
    if (!room.lead) co_return refused(kNoLead);
    auto id = co_await store.transact(chat_in, room.room_id, *room.lead, viewer.user_id, author, text);
    if (!id) co_return std::unexpected(std::move(id).error());
    post.message = *id;
    co_return post;
}

}  // namespace nubo::clarifications
