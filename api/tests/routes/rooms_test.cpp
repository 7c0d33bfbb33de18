// The quest room routes through the router as the server mounts it: who enters a room and who
// owns it, its members, posting chat and questions, settling questions, and the crew preview.
#include "api/src/routes/rooms.hpp"
#include "api/tests/support/person_routes.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class RoomRoutes : public nubo::testing::PersonRoutes<RoomRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        auto& make = world_->make;
        gus_ = make.person({.name = "Gus", .email = "gus@acme.test"});
        make.member(acme_, gus_, "guest");
        ada_ = make.agent({.owner = ann_, .org = acme_, .visibility = "public", .name = "Ada"});
        quest_ = make.quest(ann_, {.title = "Fix it", .agent = ada_});
        helper_ = make.session(ada_, {.role = "task", .quest = quest_});
    }
    static std::string path(const Uuid& quest, const std::string& rest) {
        return "/world/tasks/" + core::to_string(quest) + rest;
    }
    // An open question of `agent` about the quest, as a helper session asks it.
    static Uuid question(const Uuid& agent, const Uuid& quest, const std::string& status = "open") {
        json meta = {{"task_id", core::to_string(quest)},
                     {"room_only", true},
                     {"kind", "question"},
                     {"question", {{"about", "fact"}, {"assumption", "blue"}, {"asker", "Helper"}}}};
        return value<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body, kind, "
                           "decision_status, asked_by_session, meta) VALUES ($1, 'agent', $1, 'Which colour?', "
                           "'question', $2, $3, $4) RETURNING id",
                           agent, status, helper_, meta);
    }
    static std::string question_path(const Uuid& q, const std::string& action) {
        return "/world/questions/" + core::to_string(q) + "/" + action;
    }
    static inline Uuid gus_, ada_, quest_, helper_;
};

TEST_F(RoomRoutes, MembersByRuleFirstAndRoomGuests) {
    auto zed = world_->make.person({.name = "Zed"});
    auto other = world_->make.org();
    world_->make.member(other, zed, "owner");
    auto zeds = world_->make.agent({.owner = zed, .org = other});
    auto foreign = world_->make.quest(zed, {.agent = zeds});
    for (auto who : {ann_, boss_}) {
        auto r = call(who, "GET", path(foreign, "/room/members"));
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }

    // Gus, a guest of the organisation, is refused by the quest rule and let in as a person member.
    EXPECT_EQ(call(gus_, "GET", path(quest_, "/members")).status, 403);
    world_->exec("INSERT INTO world_trusted (owner_user_id, user_id) VALUES ($1, $2)", ann_, gus_);
    auto added = ok_json(call(ann_, "POST", path(quest_, "/room/members"), json{{"user_id", core::to_string(gus_)}}.dump()));
    EXPECT_EQ(added["role"], "guest");
    EXPECT_EQ(added["user_id"], core::to_string(gus_));
    auto members = ok_json(call(ann_, "GET", path(quest_, "/room/members")))["members"];
    ASSERT_EQ(members.size(), 4u) << members;
    EXPECT_EQ(members[0]["role"], "owner");
    EXPECT_EQ(members[1]["role"], "lead");
    EXPECT_EQ(members[2]["role"], "helper");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(members[i]["default"].get<bool>());
    EXPECT_FALSE(members[3]["default"].get<bool>());
    EXPECT_EQ(members[2]["session_id"], core::to_string(helper_));
    EXPECT_FALSE(members[2].contains("agent_id") || members[2].contains("user_id"));
    // The guest sees the people and the lead, not the sessions of agents they may not see.
    auto seen_by_guest = ok_json(call(gus_, "GET", path(quest_, "/members")))["members"];
    EXPECT_EQ(seen_by_guest.size(), 3u) << seen_by_guest;
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'room.member_added' AND task_id = $1",
                                  quest_),
              1);
}

TEST_F(RoomRoutes, OnlyTheRoomOwnerChangesMembers) {
    auto quest = world_->make.quest(ann_, {.agent = ada_});
    auto members = path(quest, "/members");
    struct Case {
        Uuid who;
        json body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {ann_, {{"user_id", core::to_string(bob_)}, {"role", "helper"}}, 400,
         "added agents join as guest or helper, people as guest"},
        {ann_, {{"user_id", core::to_string(ann_)}}, 409, "already a member"},
        {ann_, {{"role", "guest"}}, 400, "Name an agent (agent_id) or a person (user_id)"},
        {ann_, {{"user_id", core::to_string(bob_)}}, 400,
         "Only you and people you trust can join a quest room. Trust them first in People."},
        {bob_, {{"user_id", core::to_string(bob_)}}, 403, "Only the quest's owner can change its room"},
    };
    for (const auto& c : cases) {
        auto r = call(c.who, "POST", members, c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(json::parse(r.body), (json{{"error", c.error}})) << c.body;
    }
    auto bea = world_->make.agent({.owner = ann_, .org = acme_, .name = "Bea"});
    auto helper = ok_json(call(ann_, "POST", members, json{{"kind", "agent"}, {"member_id", core::to_string(bea)},
                                                           {"agent_id", core::to_string(ada_)}, {"role", "helper"}}
                                                              .dump()));
    EXPECT_EQ(helper["agent_id"], core::to_string(bea)) << "member_id wins over agent_id";

    auto del = [&](const Uuid& who, const std::string& kind, const Uuid& id) {
        return call(who, "DELETE", path(quest, "/members/" + kind + "/" + core::to_string(id)));
    };
    auto owner = del(ann_, "person", ann_);
    EXPECT_EQ(owner.status, 409);
    EXPECT_EQ(json::parse(owner.body)["error"], "The quest's owner, its agent and its sessions are always in the room");
    EXPECT_EQ(json::parse(del(ann_, "team", bea).body)["error"], "Not a member");
    EXPECT_EQ(del(bob_, "agent", bea).status, 403);
    EXPECT_EQ(del(ann_, "agent", bea).status, 204);
    EXPECT_EQ(del(ann_, "agent", bea).status, 404);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'room.member_removed' AND task_id = $1",
                                  quest),
              1);
}

TEST_F(RoomRoutes, AFailingInsertIsAFaultWithoutItsDatabaseText) {
    auto quest = world_->make.quest(ann_, {.agent = ada_});
    auto cee = world_->make.agent({.owner = ann_, .org = acme_, .name = "Cee"});
    nubo::testing::FailingInserts failing(world_->conn, "quest_room_members", "TRUE");
    nubo::testing::LogCapture log;
    auto r = call(ann_, "POST", path(quest, "/members"), json{{"agent_id", core::to_string(cee)}}.dump());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "Internal Server Error"}}));
    EXPECT_EQ(log.with_message("world route failed").size(), 1u);
}

TEST_F(RoomRoutes, PostingChatAndQuestions) {
    auto post = [&](const Uuid& who, const Uuid& quest, const json& body) {
        return call(who, "POST", path(quest, "/room/messages"), body.dump());
    };
    auto blank = post(ann_, quest_, {{"body", "   "}});
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(json::parse(blank.body), (json{{"error", "say something"}}));

    auto asked = ok_json(post(bob_, quest_, {{"body", "@Ada which one, @ada?"}}));
    EXPECT_TRUE(asked["message"].is_null());
    ASSERT_EQ(asked["asked"].size(), 1u);
    auto q = asked["asked"][0].get<std::string>();
    EXPECT_EQ(value<std::string>("SELECT decision_status FROM agent_messages WHERE id = $1::uuid AND kind = 'question'", q),
              "open");

    auto unknown = post(bob_, quest_, {{"body", "hi"}, {"to", {"Nobody"}}});
    EXPECT_EQ(json::parse(unknown.body)["error"], "That agent is not available in this room");
    auto plain = ok_json(post(bob_, quest_, {{"body", "@Ada hello"}, {"resolve_mentions", false}}));
    EXPECT_TRUE(plain["asked"].empty());

    auto chat = ok_json(post(ann_, quest_, {{"body", std::string(2500, 'x')}}));
    auto message = chat["message"].get<std::string>();
    EXPECT_EQ(value<std::string>("SELECT body FROM agent_messages WHERE id = $1::uuid", message),
              std::string(2000, 'x') + "...");
    EXPECT_TRUE(value<bool>("SELECT meta = jsonb_build_object('task_id', $2::text, 'room_only', true)"
                            " FROM agent_messages WHERE id = $1::uuid",
                            message, quest_));
    EXPECT_TRUE(value<bool>("SELECT (payload->>'quiet')::bool FROM world_events WHERE type = 'message.created'"
                            " AND payload->>'message_id' = $1",
                            message));

    // Gus enters as a person member of another room, then loses that and may only read.
    auto guests_room = world_->make.quest(ann_, {.agent = ada_});
    world_->exec("INSERT INTO quest_room_members (quest_id, member_kind, member_id, role) VALUES ($1, 'person', $2, 'guest')",
                 guests_room, gus_);
    EXPECT_EQ(post(gus_, guests_room, {{"body", "hello"}}).status, 200);
    world_->exec("DELETE FROM quest_room_members WHERE quest_id = $1", guests_room);
    world_->exec("INSERT INTO world_reports (kind, title, slug, owner_user_id, org_id, task_id) VALUES ('canvas', 'b', 'b', $1, $2, $3)",
                 ann_, acme_, guests_room);
    world_->exec("INSERT INTO world_report_members (report_id, user_id, role) SELECT id, $1, 'edit' FROM world_reports"
                 " WHERE task_id = $2",
                 gus_, guests_room);
    auto read_only = post(gus_, guests_room, {{"body", "hello"}});
    EXPECT_EQ(read_only.status, 403);
    EXPECT_EQ(json::parse(read_only.body)["error"],
              "You can read this quest room but not post in it. Ask the workspace owner for edit access.");

    auto agentless = world_->make.quest(ann_);
    world_->exec("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", agentless, acme_);
    auto no_agent = post(ann_, agentless, {{"body", "hello"}});
    EXPECT_EQ(no_agent.status, 400);
    EXPECT_EQ(json::parse(no_agent.body)["error"], "this quest has no agent yet, so its room cannot take messages");
}

TEST_F(RoomRoutes, SettlingQuestions) {
    auto quest = world_->make.quest(ann_, {.agent = ada_});
    auto open = question(ada_, quest);
    auto blank = call(ann_, "POST", question_path(open, "answer"), R"({"answer":"  "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(json::parse(blank.body), (json{{"error", "Write an answer"}}));
    // A member who neither owns the asking agent nor edits the room's board.
    auto other = call(bob_, "POST", question_path(open, "answer"), R"({"answer":"  "})");
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(json::parse(other.body)["error"], "No such question of your agents");
    EXPECT_EQ(call(bob_, "POST", question_path(open, "park")).status, 404);

    auto passed = ok_json(call(ann_, "POST", question_path(open, "pass-up"), R"({"why":" MONEY ","suggestion":" red "})"));
    EXPECT_EQ(passed["status"], "passed_up");
    EXPECT_EQ(passed["why"], "money");
    EXPECT_EQ(passed["answer"], "red");
    auto again = call(ann_, "POST", question_path(open, "pass-up"), "{}");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body)["error"], "That question is already settled");

    auto answered = ok_json(call(ann_, "POST", question_path(open, "answer"),
                                 R"({"answer":" red ","refs":["todo:abcd","bad"]})"));
    EXPECT_EQ(answered["status"], "answered");
    EXPECT_EQ(answered["answer"], "red");
    EXPECT_EQ(answered["by"]["kind"], "person");
    EXPECT_EQ(value<std::string>("SELECT meta->>'refs' FROM agent_messages WHERE meta->>'answers_question' = $1::text"
                                 " AND kind = 'decision'",
                                 open),
              R"(["todo:abcd"])");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE meta->>'hidden' = 'true'"
                                  " AND author_user_id = $1",
                                  ann_),
              1)
        << "the pass-up card is closed";

    auto parking = question(ada_, quest);
    auto parked = ok_json(call(ann_, "POST", question_path(parking, "park")));
    EXPECT_EQ(parked["settled"]["status"], "parked");
    EXPECT_TRUE(value<bool>("SELECT EXISTS (SELECT 1 FROM world_todos WHERE id = $1::uuid AND owner_user_id = $2)",
                            parked["todo_id"].get<std::string>(), ann_));
    EXPECT_EQ(call(ann_, "POST", question_path(parking, "park")).status, 409);

    question(ada_, quest);
    auto listed = [&](const std::string& query) { return ok_json(call(bob_, "GET", path(quest, "/questions" + query))); };
    auto all = listed("?status=Open");
    EXPECT_EQ(all["questions"].size(), 3u);
    EXPECT_EQ(all["questions"][0]["answer"], "red");
    EXPECT_EQ(listed("?status=open")["questions"].size(), 1u);
    EXPECT_EQ(all["decisions"]["answered_by_person"], 1);
    EXPECT_EQ(all["decisions"]["parked"], 1);
    EXPECT_EQ(all["decisions"]["open"], 1);
    EXPECT_EQ(call(bob_, "GET", path(quest, "/questions?status=a&status=b")).status, 400);
}

TEST_F(RoomRoutes, ABoardEditorAnswersButOnlyTheOwnerPassesUpOrParks) {
    auto quest = world_->make.quest(ann_, {.agent = ada_});
    auto q = question(ada_, quest);
    world_->exec("INSERT INTO world_reports (kind, title, slug, owner_user_id, org_id, task_id) VALUES ('canvas', 'b', 'b',"
                 " $1, $2, $3)",
                 ann_, acme_, quest);
    world_->exec("INSERT INTO world_report_members (report_id, user_id, role) SELECT id, $1, 'edit' FROM world_reports"
                 " WHERE task_id = $2",
                 bob_, quest);
    EXPECT_EQ(call(bob_, "POST", question_path(q, "pass-up"), "{}").status, 404);
    EXPECT_EQ(call(bob_, "POST", question_path(q, "park")).status, 404);
    auto answered = ok_json(call(bob_, "POST", question_path(q, "answer"), R"({"answer":"teal"})"));
    EXPECT_EQ(answered["by"]["name"], "Bob");
}

TEST_F(RoomRoutes, APartOfACrewQuestTalksInItsParentsRoom) {
    auto parent = world_->make.quest(ann_, {.agent = ada_});
    auto part = world_->make.quest(ann_, {.agent = ada_});
    world_->exec("UPDATE agent_tasks SET asking = 'crew' WHERE id = $1", parent);
    world_->exec("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", part, parent);
    auto chat = ok_json(call(ann_, "POST", path(part, "/room/messages"), R"({"body":"status?"})"));
    EXPECT_EQ(value<std::string>("SELECT meta->>'task_id' FROM agent_messages WHERE id = $1::uuid",
                                 chat["message"].get<std::string>()),
              core::to_string(parent));
    auto bea = world_->make.agent({.owner = ann_, .org = acme_, .name = "Bee"});
    ok_json(call(ann_, "POST", path(part, "/members"), json{{"agent_id", core::to_string(bea)}}.dump()));
    EXPECT_EQ(value<Uuid>("SELECT quest_id FROM quest_room_members WHERE member_id = $1", bea), parent);
}

TEST_F(RoomRoutes, CrewPreview) {
    auto cy = world_->make.agent({.owner = bob_, .org = acme_, .visibility = "public", .name = "Cy"});
    auto preview = [&] { return ok_json(call(bob_, "GET", "/world/agents/" + core::to_string(cy) + "/crew-preview")); };
    json own = {{"cli", "codex"}, {"model", "m"}};
    EXPECT_EQ(preview(), (json{{"defaults", {own, own, own, own}}}));
    world_->exec("INSERT INTO world_rules (user_id, body, model, org_id) VALUES ($1, 'pin', $2, $3)", bob_,
                 json{{"cli", "claude"}, {"model", "opus"}}, acme_);
    json pinned = {{"cli", "claude"}, {"model", "opus"}};
    EXPECT_EQ(preview(), (json{{"defaults", {pinned, pinned, pinned, pinned}}}));
    EXPECT_EQ(call(bob_, "GET", "/world/agents/" + core::to_string(core::new_uuid()) + "/crew-preview").status, 404);
}

TEST(RoomNames, ATypedNameMeansOneAgentOfTheRoom) {
    auto agent = [](std::uint8_t n, std::string slug, std::string name) {
        nubo::agents::WorldAgent a;
        a.id = Uuid{{n}};
        a.slug = std::move(slug);
        a.name = std::move(name);
        return a;
    };
    auto member = [](std::string kind, std::uint8_t n, std::string name) {
        nubo::rooms::RoomMember m;
        m.member_kind = std::move(kind);
        m.member_id = Uuid{{n}};
        m.name = std::move(name);
        return m;
    };
    std::vector<nubo::agents::WorldAgent> agents = {agent(1, "ada-bot", "Ada"), agent(2, "cy", "Twin"), agent(3, "dee", "Twin")};
    using routes::rooms::named_agent;
    EXPECT_EQ(named_agent("  @@ADA-Bot ", {}, agents)->id, agents[0].id);
    EXPECT_EQ(named_agent("ada", {member("agent", 1, "Ada")}, agents)->id, agents[0].id) << "counted once";
    EXPECT_FALSE(named_agent("ada", {member("person", 9, "ada")}, agents)) << "a person of the room carries it";
    EXPECT_FALSE(named_agent("twin", {}, agents));
    EXPECT_EQ(named_agent("Boss", {member("agent", 3, "Boss")}, agents)->id, agents[2].id);
    EXPECT_FALSE(named_agent("nobody", {}, agents));
}

}  // namespace
