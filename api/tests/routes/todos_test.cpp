// The to-do routes through the router as the server mounts it: adding, listing, ordering and
// changing a person's to-dos (a change and its events commit together), and deciding on the
// actions an agent proposed, with the hand-over to the agent.
#include "api/tests/support/person_routes.hpp"
#include "core/tests/support/failing_inserts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class TodoRoutes : public nubo::testing::PersonRoutes<TodoRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        auto& make = world_->make;
        guest_ = make.person({.name = "Gus", .email = "gus@acme.test"});
        make.member(acme_, guest_, "guest");
        agent_ = make.agent({.owner = ann_, .org = acme_, .name = "Ada"});
    }
    // A to-do as an agent adds it, with proposals.
    static std::string agent_todo(const std::string& text, const json& proposals = json::array(),
                                  const json& source = nullptr) {
        return value<std::string>(
            "INSERT INTO world_todos (owner_user_id, text, added_by_agent, proposals, source) "
            "VALUES ($1, $2, $3, $4, $5) RETURNING id::text",
            ann_, text, agent_, proposals, source.is_null() ? std::optional<json>() : std::optional<json>(source));
    }
    static std::vector<std::string> events_of(const std::string& todo) {
        std::vector<std::string> out;
        auto rows = world_->conn.query("SELECT type FROM world_events WHERE payload->>'todo_id' = $1 ORDER BY seq", todo);
        for (auto row : rows.value()) out.push_back(row.get<std::string>("type"));
        return out;
    }

    static inline Uuid guest_, agent_;
};

TEST_F(TodoRoutes, AddingChecksTheTextAndClampsThePriority) {
    auto made = ok_json(call(ann_, "POST", "/world/todos", R"({"text":"  Pay rent ","priority":9})"));
    EXPECT_EQ(made["text"], "Pay rent");
    EXPECT_EQ(made["priority"], 3);
    EXPECT_EQ(made["added_by_user"], core::to_string(ann_));
    EXPECT_EQ(made.size(), 20u);
    EXPECT_EQ(events_of(made["id"]), std::vector<std::string>{"todo.added"});

    auto due = ok_json(call(ann_, "POST", "/world/todos", R"({"text":"Ship","due_at":"2030-01-02T03:04:05+01:00"})"));
    EXPECT_EQ(due["nudge_at"], "2030-01-02T02:04:05Z");
    EXPECT_EQ(due["priority"], 2);
    EXPECT_EQ(due["repeat_nudge"], true);

    std::string ok_500, too_long;
    for (int i = 0; i < 500; ++i) ok_500 += "é";
    too_long = ok_500 + "x";
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {R"({"text":"     "})", 400},
        {json{{"text", ok_500}}.dump(), 200},
        {json{{"text", too_long}}.dump(), 400},
        {R"({"text":"x","priority":"high"})", 422},
        {R"({"text":"x","text":"y"})", 422},
        {R"({"text":)", 400},
    };
    for (const auto& c : cases) {
        auto r = call(ann_, "POST", "/world/todos", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.status == 400) {
            EXPECT_EQ(r.body.find("to-do"), std::string::npos) << "the store's words stay inside";
        }
    }
    auto missing = call(ann_, "POST", "/world/todos", "{}");
    EXPECT_EQ(missing.status, 422);
    EXPECT_NE(missing.body.find("text"), std::string::npos) << missing.body;
    EXPECT_EQ(missing.body.find("$."), std::string::npos) << missing.body;
}

TEST_F(TodoRoutes, ListsOpenOnesAndThoseClosedWithinTheDays) {
    auto person = world_->make.person({.name = "Lis", .email = "lis@acme.test"});
    world_->make.member(acme_, person, "member");
    auto add = [&](const std::string& text, const std::string& status, int days_ago) {
        auto id = ok_json(call(person, "POST", "/world/todos", json{{"text", text}}.dump()))["id"].get<std::string>();
        if (status != "open") {
            world_->conn.exec("UPDATE world_todos SET status = $2, done_at = NOW() - make_interval(days => $3) WHERE id = $1::uuid",
                              id, status, days_ago)
                .value();
        }
        return id;
    };
    add("open", "open", 0);
    add("done 3 days ago", "done", 3);
    add("dismissed 30 days ago", "dismissed", 30);
    add("done 100 days ago", "done", 100);
    auto texts = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& t : ok_json(call(person, "GET", "/world/todos" + query))) out.push_back(t["text"]);
        return out;
    };
    EXPECT_EQ(texts(""), (std::vector<std::string>{"open", "done 3 days ago"}));
    EXPECT_EQ(texts("?done_days=365"), (std::vector<std::string>{"open", "done 3 days ago", "dismissed 30 days ago"}));
    EXPECT_EQ(texts("?done_days=-3"), (std::vector<std::string>{"open"}));
    EXPECT_EQ(call(person, "GET", "/world/todos?done_days=soon").status, 400);
}

TEST_F(TodoRoutes, ReorderingTouchesOnlyThePersonsOwn) {
    auto first = ok_json(call(ann_, "POST", "/world/todos", R"({"text":"first"})"))["id"].get<std::string>();
    auto others = ok_json(call(bob_, "POST", "/world/todos", R"({"text":"Bob's"})"))["id"].get<std::string>();
    auto third = ok_json(call(ann_, "POST", "/world/todos", R"({"text":"third"})"))["id"].get<std::string>();
    auto before = value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'todo.reordered'");
    auto r = call(ann_, "POST", "/world/todos/order", json{{"ids", {first, others, third}}}.dump());
    EXPECT_EQ(r.status, 204);
    auto position = [](const std::string& id) {
        return value<std::optional<double>>("SELECT position FROM world_todos WHERE id = $1::uuid", id);
    };
    EXPECT_EQ(position(first), 1.0);
    EXPECT_EQ(position(third), 3.0);
    EXPECT_EQ(position(others), std::nullopt);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'todo.reordered'"), before + 1);

    std::vector<std::string> many(501, first);
    EXPECT_EQ(call(ann_, "POST", "/world/todos/order", json{{"ids", many}}.dump()).status, 400);
}

TEST_F(TodoRoutes, APatchAndItsEventsCommitTogether) {
    auto id = agent_todo("old");
    auto both = ok_json(call(ann_, "PATCH", "/world/todos/" + id, R"({"text":"new","status":"done"})"));
    EXPECT_EQ(both["text"], "new");
    EXPECT_EQ(both["status"], "done");
    EXPECT_NE(both["done_at"], nullptr);
    EXPECT_EQ(events_of(id), (std::vector<std::string>{"todo.updated", "todo.done"}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'todo.done' "
                                  "AND payload->>'todo_id' = $2",
                                  agent_, id),
              1);

    auto again = call(ann_, "PATCH", "/world/todos/" + id, R"({"status":"done"})");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(events_of(id).size(), 2u) << "an unchanged status writes nothing";
    EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + id, R"({"status":"archived","text":"x"})").status, 400);
    EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + id, R"({"text":"  "})").status, 400);
    EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + id, R"({"status":"open","status":"done"})").status, 422);
    EXPECT_EQ(call(bob_, "PATCH", "/world/todos/" + id, R"({"text":"mine"})").status, 404);
    EXPECT_EQ(call(bob_, "GET", "/world/todos/" + id).status, 404);
    EXPECT_EQ(ok_json(call(ann_, "PATCH", "/world/todos/" + id, "{}"))["text"], "new");
    EXPECT_EQ(events_of(id).size(), 2u);

    auto due = ok_json(call(ann_, "PATCH", "/world/todos/" + id, R"({"due_at":"2030-01-01T00:00:00Z","started":true})"));
    EXPECT_EQ(due["due_at"], "2030-01-01T00:00:00Z");
    EXPECT_NE(due["started_at"], nullptr);
    auto cleared = ok_json(call(ann_, "PATCH", "/world/todos/" + id, R"({"due_at":null})"));
    EXPECT_EQ(cleared["due_at"], nullptr);
    EXPECT_EQ(cleared["started_at"], due["started_at"]);

    {
        nubo::testing::FailingInserts refuse(world_->conn, "world_events", "NEW.type LIKE 'todo.%'");
        EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + id, R"({"text":"lost"})").status, 400);
        EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + id, R"({"text":"lost","status":"open"})").status, 400);
    }
    EXPECT_EQ(value<std::string>("SELECT text FROM world_todos WHERE id = $1::uuid", id), "new");
    EXPECT_EQ(value<std::string>("SELECT status FROM world_todos WHERE id = $1::uuid", id), "done");
}

TEST_F(TodoRoutes, DismissingTellsTheAgentOnlyOfAnUndecidedSuggestion) {
    auto plain = agent_todo("plain");
    auto suggested = agent_todo("suggested", json::array(), json{{"suggested", true}});
    EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + plain, R"({"status":"dismissed"})").status, 200);
    EXPECT_EQ(call(ann_, "PATCH", "/world/todos/" + suggested, R"({"status":"dismissed"})").status, 200);
    auto told = [&](const std::string& id) {
        return value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE kind = 'todo.dismissed' AND payload->>'todo_id' = $1", id);
    };
    EXPECT_EQ(told(plain), 0);
    EXPECT_EQ(told(suggested), 1);
    auto reopened = ok_json(call(ann_, "PATCH", "/world/todos/" + plain, R"({"status":"open"})"));
    EXPECT_EQ(reopened["done_at"], nullptr);
    EXPECT_EQ(events_of(plain).back(), "todo.reopened");
}

const json kThree = json::array({
    {{"kind", "task"}, {"label", "Start"}, {"title", "Fix login"}, {"body", "the login bug"}},
    {{"kind", "message"}, {"label", "Tell Bob"}, {"to", "Bob"}, {"body", "it is fixed"}},
    {{"kind", "nonsense"}, {"body", "tidy up"}},
});

TEST_F(TodoRoutes, DecidingRecordsThePicksAndHandsThemToTheAgent) {
    auto id = agent_todo("Login [broken]", kThree);
    EXPECT_EQ(call(guest_, "POST", "/world/todos/" + id + "/decide", "{}").status, 403);
    auto bad = call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"picks":[{"index":-1}]})");
    EXPECT_EQ(bad.status, 422);
    EXPECT_NE(bad.body.find("picks[0].index"), std::string::npos) << bad.body;
    EXPECT_EQ(call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"picks":[]})").status, 400);
    EXPECT_EQ(call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"index":3})").status, 400);
    EXPECT_EQ(call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"proposal":{"body":" "}})").status, 400);

    json edited = {{"kind", "message"}, {"label", "Tidy"}, {"body", "tidy the desk"}};
    json body = {{"picks", {{{"index", 2}, {"proposal", edited}}, {{"index", 0}}, {{"index", 2}}}}};
    auto decided = ok_json(call(ann_, "POST", "/world/todos/" + id + "/decide", body.dump()));
    const auto& decision = decided["decision"];
    EXPECT_EQ(decision["index"], 0);
    EXPECT_EQ(decision["kind"], "task");
    EXPECT_EQ(decision["label"], "Start + Tidy");
    EXPECT_EQ(decision["edited"], true);
    EXPECT_EQ(decision["agent_id"], core::to_string(agent_));
    ASSERT_EQ(decision["picks"].size(), 2u);
    EXPECT_EQ(decision["picks"][0], (json{{"edited", false}, {"index", 0}, {"kind", "task"}, {"label", "Start"}}));
    EXPECT_EQ(decision["picks"][1], (json{{"edited", true}, {"index", 2}, {"kind", "other"}, {"label", "Tidy"}}));
    EXPECT_NE(decided["started_at"], nullptr);

    auto message = value<std::string>(
        "SELECT body FROM agent_messages WHERE agent_id = $1 AND author_kind = 'user' ORDER BY created_at DESC LIMIT 1",
        agent_);
    EXPECT_TRUE(message.starts_with("For my to-do [Login broken](todo:" + id.substr(0, 8) + "), go ahead with both of these"))
        << message;
    EXPECT_NE(message.find(" Skip the other 1 suggestion."), std::string::npos) << message;
    EXPECT_NE(message.find("1. \"Start\". Start the quest \"Fix login\":\n\nthe login bug\n\n2. \"Tidy\". Do this, with my "
                           "edits, exactly this:\n\ntidy the desk"),
              std::string::npos)
        << message;
    EXPECT_EQ(call(ann_, "POST", "/world/todos/" + id + "/decide", "{}").status, 409);

    auto cleared = ok_json(call(ann_, "DELETE", "/world/todos/" + id + "/proposals"));
    EXPECT_EQ(cleared["proposals"], json::array());
    EXPECT_EQ(cleared["decision"], nullptr);
}

TEST_F(TodoRoutes, AFailedHandOverTakesTheDecisionBack) {
    auto id = agent_todo("Call", kThree);
    {
        nubo::testing::FailingInserts refuse(world_->conn, "agent_messages", "true");
        EXPECT_EQ(call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"index":1})").status, 500);
    }
    EXPECT_TRUE(value<bool>("SELECT decision IS NULL AND started_at IS NOT NULL FROM world_todos WHERE id = $1::uuid", id));
    auto single = ok_json(call(ann_, "POST", "/world/todos/" + id + "/decide", R"({"index":1})"));
    EXPECT_EQ(single["decision"]["label"], "Tell Bob");

    // Without an adding agent of the person's and without a main agent there is nobody to tell.
    auto own = ok_json(call(bob_, "POST", "/world/todos", R"({"text":"alone"})"))["id"].get<std::string>();
    world_->conn.exec("UPDATE world_todos SET proposals = $2 WHERE id = $1::uuid", own, kThree).value();
    EXPECT_EQ(call(bob_, "POST", "/world/todos/" + own + "/decide", "{}").status, 409);
    EXPECT_TRUE(value<bool>("SELECT decision IS NULL FROM world_todos WHERE id = $1::uuid", own));
}

}  // namespace
