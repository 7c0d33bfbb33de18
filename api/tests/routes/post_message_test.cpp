// Posting a message to an agent through the router as the server mounts it: what is refused (and
// that a refusal writes nothing), the message with its event and inbox item written together,
// attachments, and shell commands with their run, card and wake-up.
#include "api/tests/support/auth_support.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/notifications.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/prework/texts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;
using nubo::testing::FailingInserts;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

class PostMessage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@acme.test"});
        make.member(acme_, owner_, "member");
        member_ = make.person({.email = "mia@acme.test"});
        make.member(acme_, member_, "member");
        agent_ = make.agent({.owner = owner_, .org = acme_, .visibility = "public"});
        device_ = make.device(owner_);
        exec("UPDATE world_runners SET name = 'studio', status = 'online', last_seen_at = NOW() WHERE id = $1",
             device_);
        exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, device_);
    }
    static void TearDownTestSuite() { delete world_; }

    template <class... A>
    static void exec(const std::string& sql, const A&... args) {
        auto r = world_->conn.exec(sql, args...);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }
    template <class T, class... A>
    static T value(const std::string& sql, const A&... args) { return world_->value<T>(sql, args...); }

    static nubo::testing::Sent post(const Uuid& user, std::string body, const Uuid& agent = agent_,
                                    std::string content_type = "application/json") {
        return nubo::testing::send(world_->router, "POST", "/api/world/agents/" + core::to_string(agent) + "/messages",
                                   {{"cookie", nubo::testing::session_cookie(user)}, {"content-type", content_type}},
                                   std::move(body));
    }
    static nubo::testing::Sent post(const Uuid& user, const json& body) { return post(user, body.dump()); }

    // Posts as the owner, keeping the answer and what runner_jobs announced meanwhile.
    struct Woken {
        int status = 0;
        std::string body;
        std::vector<std::string> heard;
    };
    static Woken posted_and_heard(const json& body) {
        Woken out;
        out.heard = nubo::testing::heard(world_->url, {"runner_jobs"}, [&]() -> core::Task<void> {
            auto req = nubo::testing::make_request(
                "POST", "/api/world/agents/" + core::to_string(agent_) + "/messages",
                {{"cookie", nubo::testing::session_cookie(owner_)}, {"content-type", "application/json"}}, body.dump());
            auto res = co_await world_->router.handle(req);
            out.status = res.status;
            out.body = res.body;
        });
        return out;
    }

    // Rows a post may write.
    static std::int64_t written() {
        return value<std::int64_t>("SELECT (SELECT count(*) FROM agent_messages) + (SELECT count(*) FROM world_events"
                                   " WHERE type IN ('message.created', 'shell.started')) + (SELECT count(*) FROM"
                                   " agent_inbox) + (SELECT count(*) FROM shell_runs)");
    }

    static Uuid upload(const Uuid& user, const std::string& mime, const std::string& name, const std::string& content,
                       std::optional<Uuid> org = acme_) {
        std::vector<std::uint8_t> bytes(content.begin(), content.end());
        return value<Uuid>("INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id)"
                           " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                           mime, name, static_cast<std::int32_t>(bytes.size()), bytes, user, org);
    }

    // A message in the agent's conversation: a card of the agent unless a person wrote it.
    static Uuid card(const json& meta, const std::string& kind = "chat", const Uuid& agent = agent_,
                     const std::string& author = "agent") {
        return value<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, author_user_id, body,"
                           " kind, meta) VALUES ($1, $2, CASE WHEN $2 = 'agent' THEN $1 END,"
                           " CASE WHEN $2 = 'user' THEN $5::uuid END, 'the card', $3, $4) RETURNING id",
                           agent, author, kind, meta, owner_);
    }
    static json answer(const Uuid& card_id, const std::string& body) {
        return {{"body", body}, {"answers", core::to_string(card_id)}};
    }
    // Posts the bodies as the owner at once, on one event loop; their statuses in order.
    static core::Task<void> post_into(core::http::Request& req, int& status) {
        status = (co_await world_->router.handle(req)).status;
    }
    static std::vector<int> post_together(const std::vector<json>& bodies) {
        std::vector<int> statuses(bodies.size());
        std::vector<core::http::Request> requests;
        for (const auto& body : bodies)
            requests.push_back(nubo::testing::make_request(
                "POST", "/api/world/agents/" + core::to_string(agent_) + "/messages",
                {{"cookie", nubo::testing::session_cookie(owner_)}, {"content-type", "application/json"}},
                body.dump()));
        auto& io = nubo::testing::test_io();
        io.restart();
        for (std::size_t i = 0; i < requests.size(); ++i)
            core::asio::co_spawn(io, post_into(requests[i], statuses[i]), core::asio::detached);
        io.run();
        return statuses;
    }

    static json event_of(const std::string& message_id) {
        return value<json>("SELECT payload FROM world_events WHERE type = 'message.created'"
                           " AND payload->>'message_id' = $1",
                           message_id);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, owner_, member_, agent_, device_;
};

TEST_F(PostMessage, RefusalsAreBareAndWriteNothing) {
    auto other_org = world_->make.org();
    auto stranger = world_->make.person({.email = "sam@elsewhere.test"});
    world_->make.member(other_org, stranger, "member");
    auto foreign_quest = world_->make.quest(stranger);
    auto private_agent = world_->make.agent({.owner = member_, .org = acme_});
    auto hidden_quest = world_->make.quest(member_, {.agent = private_agent});
    auto mine = upload(owner_, "text/plain", "a.txt", "a");
    auto theirs = upload(member_, "text/plain", "b.txt", "b");
    auto elsewhere = upload(owner_, "text/plain", "c.txt", "c", other_org);
    auto ids = [](std::vector<Uuid> list) {
        json out = json::array();
        for (const auto& id : list) out.push_back(core::to_string(id));
        return out;
    };
    auto some_id = core::to_string(core::new_uuid());
    auto own_words = core::to_string(card(json::object(), "chat", agent_, "user"));
    auto their_card = core::to_string(card(json::object(), "chat", world_->make.agent({.owner = member_, .org = acme_})));
    auto question = core::to_string(card(json::object(), "question"));

    struct Case {
        const char* what;
        Uuid user;
        std::string body;
        int status;
        std::string content_type = "application/json";
    };
    const Case cases[] = {
        {"only white space", owner_, R"({"body":"   "})", 400},
        {"an exclamation mark alone", owner_, R"({"body":"!"})", 400},
        {"an exclamation mark and blanks", owner_, R"({"body":"  !   "})", 400},
        {"no body", owner_, "{}", 422},
        {"the body twice", owner_, R"({"body":"a","body":"b"})", 422},
        {"not JSON", owner_, "hello", 415, "text/plain"},
        {"a model that reads as an option", owner_, R"({"body":"hi","options":{"model":"--yolo"}})", 400},
        {"a model with a blank", owner_, R"({"body":"hi","options":{"model":"gpt x"}})", 400},
        {"another organisation's quest", owner_,
         json({{"body", "hi"}, {"task_id", core::to_string(foreign_quest)}}).dump(), 404},
        {"a quest of another person's private agent", owner_,
         json({{"body", "hi"}, {"task_id", core::to_string(hidden_quest)}}).dump(), 403},
        {"nine attachments", owner_,
         json({{"body", "hi"}, {"attachments", ids({mine, mine, mine, mine, mine, mine, mine, mine, mine})}}).dump(),
         400},
        {"one upload twice", owner_, json({{"body", "hi"}, {"attachments", ids({mine, mine})}}).dump(), 400},
        {"another person's upload", owner_, json({{"body", "hi"}, {"attachments", ids({mine, theirs})}}).dump(), 400},
        {"an upload outside the organisation", owner_, json({{"body", "hi"}, {"attachments", ids({elsewhere})}}).dump(),
         400},
        {"a shell command from a member who does not own the agent", member_, R"({"body":"!ls"})", 403},
        {"an answer to no card", owner_, json({{"body", "ok"}, {"answers", some_id}}).dump(), 403},
        {"an answer to the person's own words", owner_, json({{"body", "ok"}, {"answers", own_words}}).dump(), 403},
        {"an answer to another person's agent's card", owner_,
         json({{"body", "ok"}, {"answers", their_card}}).dump(), 403},
        {"a change of no question", owner_, json({{"body", "!no"}, {"changes", some_id}}).dump(), 403},
        {"a change of the person's own words", owner_, json({{"body", "no"}, {"changes", own_words}}).dump(), 403},
        {"a change of a question by a member", member_, json({{"body", "no"}, {"changes", question}}).dump(), 403},
        {"a change without words", owner_,
         json({{"body", " "}, {"attachments", ids({mine})}, {"changes", question}}).dump(), 400},
        {"a reply to no message", owner_, json({{"body", "hi"}, {"reply_to", some_id}}).dump(), 404},
        {"a quote", owner_, json({{"body", "hi"}, {"quote", {{"text", "q"}}}}).dump(), 501},
    };
    auto before = written();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = post(c.user, c.body, agent_, c.content_type);
        EXPECT_EQ(r.status, c.status);
        // The framework's own refusals (415, 422) explain themselves in plain text.
        if (c.status != 415 && c.status != 422) {
            EXPECT_EQ(r.body, "");
        }
    }
    EXPECT_EQ(post(owner_, R"({"body":"hi"})", core::new_uuid()).status, 404);
    EXPECT_EQ(written(), before);
}

TEST_F(PostMessage, StoresTheMessageWithItsEventAndInboxItem) {
    auto r =
        post(owner_, json{{"body", "  hello  "}, {"options", {{"fast", true}}}, {"spoken", false}, {"quote", nullptr}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto message = json::parse(r.body);
    EXPECT_EQ(message["body"], "hello");
    EXPECT_EQ(message["author_kind"], "user");
    EXPECT_EQ(message["author_user_id"], core::to_string(owner_));
    EXPECT_EQ(message["agent_id"], core::to_string(agent_));
    EXPECT_EQ(r.body.find(R"("meta":{"attachments":[],"options":{"fast":true}})"), r.body.find(R"("meta")"))
        << "meta is exactly the attachments and the options";

    auto id = message["id"].get<std::string>();
    EXPECT_EQ(event_of(id), json({{"message_id", id},
                                  {"author", "Olga"},
                                  {"author_kind", "user"},
                                  {"body", "hello"},
                                  {"attachments", json::array()},
                                  {"files", json::array()},
                                  {"links", json::array()},
                                  {"options", {{"fast", true}}},
                                  {"onboarding", false},
                                  {"answers", nullptr},
                                  {"spoken", false},
                                  {"quote", nullptr},
                                  {"reply_to", nullptr},
                                  {"thread", ""},
                                  {"answer_card", nullptr},
                                  {"task_id", nullptr}}));
    auto row = world_->conn
                   .query_one("SELECT e.agent_id, e.actor_user_id, e.task_id IS NULL AS no_quest,"
                              " (SELECT count(*) FROM agent_inbox i WHERE i.event_seq = e.seq AND i.kind = 'message'"
                              "   AND i.status = 'pending' AND i.agent_id = e.agent_id) AS items"
                              " FROM world_events e WHERE e.type = 'message.created' AND e.payload->>'message_id' = $1",
                              id)
                   .value();
    EXPECT_EQ(row.get<Uuid>("agent_id"), agent_);
    EXPECT_EQ(row.get<Uuid>("actor_user_id"), owner_);
    EXPECT_TRUE(row.get<bool>("no_quest"));
    EXPECT_EQ(row.get<std::int64_t>("items"), 1);
}

TEST_F(PostMessage, AQuestAndASpokenMessageAreKeptInTheMetaAndTheEvent) {
    auto quest = world_->make.quest(owner_, {.agent = agent_});
    auto r = post(owner_, json{{"body", "about this"}, {"task_id", core::to_string(quest)}, {"spoken", true}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto message = json::parse(r.body);
    EXPECT_EQ(message["meta"], json({{"attachments", json::array()},
                                     {"options", nullptr},
                                     {"spoken", true},
                                     {"task_id", core::to_string(quest)}}));
    auto id = message["id"].get<std::string>();
    EXPECT_EQ(event_of(id)["task_id"], core::to_string(quest));
    EXPECT_EQ(value<Uuid>("SELECT task_id FROM world_events WHERE payload->>'message_id' = $1", id), quest);
}

TEST_F(PostMessage, APersonOnboardingWithTheAgentIsNotQueued) {
    auto onboarding = json({{"step", "goal"}, {"agent_id", core::to_string(agent_)}});
    exec("UPDATE users SET onboarding = $2, onboarded_at = NULL WHERE id = $1", owner_, onboarding);
    auto items = [] { return value<std::int64_t>("SELECT count(*) FROM agent_inbox"); };
    auto before = items();
    auto r = post(owner_, json{{"body", "my goal"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(event_of(json::parse(r.body)["id"])["onboarding"], true);
    EXPECT_EQ(items(), before);

    // Attachments alone are no answer to the script: the agent gets them.
    auto file = upload(owner_, "text/plain", "notes.txt", "n");
    r = post(owner_, json{{"body", " "}, {"attachments", {core::to_string(file)}}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(event_of(json::parse(r.body)["id"])["onboarding"], false);
    EXPECT_EQ(items(), before + 1);

    exec("UPDATE users SET onboarded_at = NOW() WHERE id = $1", owner_);
    r = post(owner_, json{{"body", "done now"}});
    EXPECT_EQ(event_of(json::parse(r.body)["id"])["onboarding"], false);
    exec("UPDATE users SET onboarding = NULL, onboarded_at = NULL WHERE id = $1", owner_);
}

TEST_F(PostMessage, AFailedEventLeavesNoMessage) {
    auto before = written();
    {
        FailingInserts refuse(world_->conn, "world_events", "NEW.type = 'message.created'");
        auto r = post(owner_, json{{"body", "lost?"}});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(written(), before);
}

TEST_F(PostMessage, AttachmentsKeepTheRequestsOrderAndTextFilesReachTheAgent) {
    auto first = upload(owner_, "text/markdown", "plan.md", "# plan");
    auto second = upload(owner_, "application/json", "data.json", "{\"a\":1}");
    auto picture = upload(owner_, "image/png", "shot.png", "\x89PNG");
    // Newest first, against the order the rows were written in.
    std::vector<Uuid> order = {picture, second, first};
    json ids = json::array();
    for (const auto& id : order) ids.push_back(core::to_string(id));
    auto r = post(owner_, json{{"body", "look"}, {"attachments", ids}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto message = json::parse(r.body);
    const auto& attachments = message["meta"]["attachments"];
    ASSERT_EQ(attachments.size(), 3u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto id = core::to_string(order[i]);
        EXPECT_EQ(attachments[i]["id"], id);
        EXPECT_EQ(attachments[i]["url"], "/api/world/uploads/" + id);
    }
    EXPECT_EQ(attachments[0], json({{"id", core::to_string(picture)},
                                    {"mime", "image/png"},
                                    {"name", "shot.png"},
                                    {"url", "/api/world/uploads/" + core::to_string(picture)}}));
    auto event = event_of(message["id"]);
    EXPECT_EQ(event["attachments"], attachments);
    EXPECT_EQ(event["files"], json::array({
                                  {{"id", core::to_string(second)},
                                   {"mime", "application/json"},
                                   {"name", "data.json"},
                                   {"text", "{\"a\":1}"},
                                   {"truncated", false}},
                                  {{"id", core::to_string(first)},
                                   {"mime", "text/markdown"},
                                   {"name", "plan.md"},
                                   {"text", "# plan"},
                                   {"truncated", false}},
                              }));
}

TEST_F(PostMessage, AShellCommandQueuesARunWithItsCardAndWakesTheDevice) {
    auto r = posted_and_heard(json{{"body", "  !  ls -la  "}, {"options", {{"effort", "high"}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.heard, std::vector<std::string>{"runner_jobs:" + core::to_string(device_)});
    auto said = json::parse(r.body);
    EXPECT_EQ(said["body"], "!ls -la");
    EXPECT_EQ(said["meta"], json({{"shell_command", true}}));

    auto run = world_->conn
                   .query_one("SELECT r.id, r.status, r.runner_id, r.owner_user_id, r.command, m.body, m.meta,"
                              " m.author_kind, m.author_agent_id FROM shell_runs r"
                              " JOIN agent_messages m ON m.id = r.message_id WHERE r.agent_id = $1",
                              agent_)
                   .value();
    auto run_id = core::to_string(run.get<Uuid>("id"));
    EXPECT_EQ(run.get<std::string>("status"), "queued");
    EXPECT_EQ(run.get<Uuid>("runner_id"), device_);
    EXPECT_EQ(run.get<Uuid>("owner_user_id"), owner_);
    EXPECT_EQ(run.get<std::string>("command"), "ls -la");
    EXPECT_EQ(run.get<std::string>("body"), "$ ls -la\n\nRunning on studio...");
    EXPECT_EQ(run.get<std::string>("author_kind"), "system");
    EXPECT_EQ(run.get<Uuid>("author_agent_id"), agent_);
    EXPECT_EQ(run.get<json>("meta"), json({{"kind", "shell"},
                                           {"shell_run_id", run_id},
                                           {"status", "queued"},
                                           {"command", "ls -la"},
                                           {"device", "studio"},
                                           {"auto_share", false}}));

    auto started = world_->conn
                       .query_one("SELECT payload, agent_id, actor_user_id FROM world_events"
                                  " WHERE type = 'shell.started' AND payload->>'run_id' = $1",
                                  run_id)
                       .value();
    auto card = value<Uuid>("SELECT message_id FROM shell_runs WHERE id = $1", run.get<Uuid>("id"));
    EXPECT_EQ(started.get<json>("payload"), json({{"run_id", run_id},
                                                  {"message_id", core::to_string(card)},
                                                  {"user_message_id", said["id"]},
                                                  {"command", "ls -la"},
                                                  {"device", "studio"},
                                                  {"quiet", true}}));
    EXPECT_EQ(started.get<Uuid>("agent_id"), agent_);
    EXPECT_EQ(started.get<Uuid>("actor_user_id"), owner_);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'message.created'"
                                  " AND payload->>'message_id' = $1",
                                  said["id"].get<std::string>()),
              0)
        << "the agent is not told";
    exec("DELETE FROM shell_runs");
}

TEST_F(PostMessage, ASharedCommandHidesTheMessageAndRunsOnTheChosenDevice) {
    auto laptop = world_->make.device(owner_);
    exec("UPDATE world_runners SET name = 'laptop', status = 'online', last_seen_at = NOW() WHERE id = $1", laptop);
    auto r = post(owner_, json{{"body", "!make"}, {"share_output", true}, {"run_on", core::to_string(laptop)}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body)["meta"], json({{"hidden", true}, {"shell_command", true}}));
    auto card = value<json>("SELECT m.meta FROM shell_runs r JOIN agent_messages m ON m.id = r.message_id"
                            " WHERE r.runner_id = $1",
                            laptop);
    EXPECT_EQ(card["auto_share"], true);
    EXPECT_EQ(card["device"], "laptop");
    exec("DELETE FROM shell_runs");
    exec("UPDATE world_runners SET status = 'revoked' WHERE id = $1", laptop);
}

TEST_F(PostMessage, AShellCommandNeedsAnOnlineDeviceOfTheOwner) {
    auto others = world_->make.device(member_);
    exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW() WHERE id = $1", others);
    auto unplaced = world_->make.agent({.owner = owner_, .org = acme_});
    struct Case {
        const char* what;
        std::string setup;
        json body;
        Uuid agent;
    };
    const Case cases[] = {
        {"a device silent for 76 seconds",
         "UPDATE world_runners SET last_seen_at = NOW() - INTERVAL '76 seconds' WHERE id = $1", {{"body", "!ls"}},
         agent_},
        {"a paused device", "UPDATE world_runners SET status = 'paused' WHERE id = $1", {{"body", "!ls"}}, agent_},
        {"a revoked device", "UPDATE world_runners SET status = 'revoked' WHERE id = $1", {{"body", "!ls"}}, agent_},
        {"another person's device", "", {{"body", "!ls"}, {"run_on", core::to_string(others)}}, agent_},
        {"an agent on no device", "", {{"body", "!ls"}}, unplaced},
    };
    auto before = written();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.setup.empty()) exec(c.setup, device_);
        auto r = post(owner_, c.body.dump(), c.agent);
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(r.body, "");
        exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW() WHERE id = $1", device_);
    }
    EXPECT_EQ(written(), before);
}

TEST_F(PostMessage, AFailedCardLeavesNoRunAndWakesNobody) {
    auto before = written();
    {
        FailingInserts refuse(world_->conn, "agent_messages", "NEW.author_kind = 'system'");
        auto r = posted_and_heard(json{{"body", "!ls"}});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
        EXPECT_TRUE(r.heard.empty()) << "the device was woken for nothing";
    }
    EXPECT_EQ(written(), before);
}

}  // namespace

TEST_F(PostMessage, APlanCardAnsweredWithTheWordDecidesThePlan) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto plan_card = [&](const std::string& asked_by) {
        auto session = world_->make.session(agent_, {.role = "task", .quest = quest});
        exec("UPDATE agent_sessions SET plan_state = 'awaiting', asked_by = $2::jsonb WHERE id = $1", session, asked_by);
        return std::pair{session, card({{"plan", {{"session_id", core::to_string(session)}}}})};
    };
    exec("UPDATE agent_profiles SET status = 'waiting' WHERE id = $1", agent_);

    auto [approved, approved_card] = plan_card(R"({"before_big_work": true})");
    auto r = post(owner_, answer(approved_card, " APPROVE "));
    ASSERT_EQ(r.status, 201) << r.body;
    auto message = json::parse(r.body)["id"].get<std::string>();
    EXPECT_EQ(value<std::string>("SELECT plan_state FROM agent_sessions WHERE id = $1", approved), "approved");
    EXPECT_TRUE(value<bool>("SELECT asked_by IS NULL FROM agent_sessions WHERE id = $1", approved));
    EXPECT_EQ(value<std::string>("SELECT string_agg(activity || ':' || prompt, '|') FROM session_runs"
                                 " WHERE session_id = $1 AND kind = 'followup' AND status = 'queued'",
                                 approved),
              "Implementing the approved plan:[plan approved by Olga]\nYour plan was approved. Implement it now with "
              "your tools, following the task prompt above: you may edit files from here on. Check your work and end "
              "with the report block, status done or blocked.");
    EXPECT_EQ(value<json>("SELECT payload FROM world_events WHERE type = 'task.plan_approved' AND session_id = $1",
                          approved),
              json({{"task_id", core::to_string(quest)},
                    {"session_id", core::to_string(approved)},
                    {"by", "Olga"},
                    {"via", nullptr},
                    {"text", "APPROVE"}}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                                  " WHERE e.payload->>'message_id' = $1",
                                  message),
              0);
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_profiles WHERE id = $1", agent_), "idle");

    // A second answer finds the plan decided: an ordinary answer, no second run.
    r = post(owner_, answer(approved_card, "redirect"));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_runs WHERE session_id = $1", approved), 1);

    // Words that are no decision make an ordinary message without the answer in its meta.
    auto [waiting, waiting_card] = plan_card("{}");
    r = post(owner_, answer(waiting_card, "approve please"));
    ASSERT_EQ(r.status, 201) << r.body;
    message = json::parse(r.body)["id"].get<std::string>();
    EXPECT_FALSE(json::parse(r.body)["meta"].contains("answers"));
    EXPECT_EQ(value<std::string>("SELECT plan_state FROM agent_sessions WHERE id = $1", waiting), "awaiting");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                                  " WHERE e.payload->>'message_id' = $1 AND i.kind = 'message'",
                                  message),
              1);

    // A redirect keeps the before-big-work markers.
    auto [redirected, redirected_card] = plan_card(R"({"before_big_work": true})");
    ASSERT_EQ(post(owner_, answer(redirected_card, "Redirect")).status, 201);
    EXPECT_EQ(value<std::string>("SELECT plan_state || ' ' || (asked_by ? 'before_big_work')::text FROM agent_sessions"
                                 " WHERE id = $1",
                                 redirected),
              "planning true");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'task.plan_redirected'"
                                  " AND session_id = $1",
                                  redirected),
              1);
}

TEST_F(PostMessage, AnAppControlCardActsOnItsFirstAnswerOnly) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto session = world_->make.session(agent_, {.role = "task", .quest = quest});
    exec("UPDATE agent_sessions SET cli_session_id = 'cli-1' WHERE id = $1", session);  // it has started
    auto apps = card({{"apps", {{"task_id", core::to_string(quest)}, {"session_id", core::to_string(session)}}}});

    auto statuses = post_together({answer(apps, "yes"), answer(apps, "yes")});
    EXPECT_EQ(statuses, (std::vector<int>{201, 201}));
    EXPECT_TRUE(value<bool>("SELECT apps_allowed_at IS NOT NULL FROM agent_tasks WHERE id = $1", quest));
    EXPECT_EQ(value<std::string>("SELECT string_agg(prompt, '|') FROM session_runs WHERE session_id = $1"
                                 " AND kind = 'followup' AND status = 'queued'",
                                 session),
              "[follow-up from Olga]\n[Olga, your owner, verified] allowed app control for this quest. Go ahead with the "
              "apps launcher.\n\n" +
                  std::string(prework::kDefaultFollowup));
    // The card's answers carry nothing to the agent's inbox: the follow-up does.
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                                  " WHERE e.payload->>'answer_card' = $1",
                                  core::to_string(apps)),
              0);

    // A browser-help card of an archived session is answered without a run.
    auto archived = world_->make.session(agent_, {.role = "task", .status = "archived", .quest = quest});
    auto help = card({{"browser_help", {{"task_id", core::to_string(quest)}, {"session_id", core::to_string(archived)}}}});
    ASSERT_EQ(post(owner_, answer(help, "done")).status, 201);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_runs WHERE session_id = $1", archived), 0);
}

TEST_F(PostMessage, AMainClarificationIsAnsweredOnceWithWhatItsRequestCarried) {
    // The person's request, posted as any message, and the agent's question about it.
    auto r = post(owner_, json{{"body", "please fix the login"}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto source = json::parse(r.body)["id"].get<std::string>();
    auto asked = card({{"clarify_request", {{"message_id", source}, {"request", "fix it"}}}});

    auto statuses = post_together({answer(asked, "the web one"), answer(asked, "the app")});
    std::ranges::sort(statuses);
    EXPECT_EQ(statuses, (std::vector<int>{201, 409}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE meta->>'answers' = $1",
                                  core::to_string(asked)),
              1);
    // One item carries the answer on, with the exchange; the event asks for no second one.
    auto item = value<json>("SELECT jsonb_agg(i.payload) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                            " WHERE e.payload->>'answer_card' = $1",
                            core::to_string(asked));
    ASSERT_EQ(item.size(), 1u) << item.dump();
    EXPECT_EQ(item[0]["clarification_continuation"], core::to_string(asked));
    EXPECT_EQ(item[0]["clarification_handoff"]["request"], "please fix the login");
    EXPECT_EQ(item[0]["clarification_handoff"]["question"], "the card");
    EXPECT_EQ(item[0]["clarify_origin"]["request"], "fix it");
}

TEST_F(PostMessage, AMainClarificationOfAQuestResumesTheQuest) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto about = [&](const std::string& request) {
        json asked = {{"task_id", core::to_string(quest)}, {"request", request}, {"title", "T"}};
        return card({{"clarify_request", asked}});
    };
    auto older = about("first");
    auto newer = about("build the page");

    // Only the quest's current question takes the answer.
    EXPECT_EQ(post(owner_, answer(older, "blue")).status, 409);
    auto r = post(owner_, answer(newer, "blue"));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body)["meta"]["task_id"], core::to_string(quest));
    auto items = value<json>("SELECT jsonb_agg(jsonb_build_object('kind', i.kind, 'payload', i.payload))"
                             " FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                             " WHERE e.payload->>'message_id' = $1",
                             json::parse(r.body)["id"].get<std::string>());
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["kind"], "task.assigned");
    EXPECT_EQ(items[0]["payload"]["brief"],
              "Original request:\nbuild the page\n\nQuestion:\nthe card\n\nTheir answer:\nblue");
    EXPECT_EQ(items[0]["payload"]["resume"], true);
    EXPECT_EQ(items[0]["payload"]["clarification_status"], "in_progress");
    // The quest's other open question is settled in the owner's name.
    EXPECT_EQ(value<std::string>("SELECT body FROM agent_messages WHERE meta->>'answers' = $1",
                                 core::to_string(older)),
              "Answered another clarification");
}

TEST_F(PostMessage, AMainClarificationNoLongerOpenIsRefusedWithoutWriting) {
    auto other = world_->make.agent({.owner = owner_, .org = acme_});
    auto quest = [&](const std::string& status, const Uuid& agent) {
        return core::to_string(world_->make.quest(owner_, {.agent = agent, .status = status}));
    };
    auto mine = quest("in_progress", agent_);
    struct Case {
        const char* name;
        json request;
        std::optional<std::string> task_id{};
    };
    std::vector<Case> cases = {
        {"a cancelled quest, even resumed", {{"task_id", quest("cancelled", agent_)}, {"resume", true}}},
        {"another agent's quest", {{"task_id", quest("in_progress", other)}}},
        {"a context quest not done", {{"context_task_id", quest("in_progress", agent_)}}},
        {"both a quest and a context quest", {{"task_id", mine}, {"context_task_id", quest("done", agent_)}}},
        {"the request names another quest", {{"task_id", mine}}, quest("in_progress", agent_)},
    };
    for (const auto& c : cases) {
        auto asked = card({{"clarify_request", c.request}});
        auto body = answer(asked, "yes");
        if (c.task_id) body["task_id"] = *c.task_id;
        auto before = written();
        auto r = post(owner_, body);
        EXPECT_EQ(r.status, 409) << c.name << ": " << r.body;
        EXPECT_EQ(r.body, "") << c.name;
        EXPECT_EQ(written(), before) << c.name;
    }
    // A question resumed on a quest that failed still takes its answer.
    auto resumed = card({{"clarify_request", {{"task_id", quest("failed", agent_)}, {"resume", true}}}});
    EXPECT_EQ(post(owner_, answer(resumed, "go on")).status, 201);
}

TEST_F(PostMessage, ASetupRequestCardActsOnItsFirstAnswerOnly) {
    exec("UPDATE world_runners SET capabilities = $2 WHERE id = $1", device_,
         json{{"setup_scan", true}, {"backends", {{"claude", true}, {"codex", true}}}});
    auto said = [] {
        return value<std::string>("SELECT body FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'"
                                  " ORDER BY created_at DESC, id LIMIT 1",
                                  agent_);
    };
    auto scans = [] {
        return value<std::int64_t>("SELECT count(*) FROM agent_sessions WHERE agent_id = $1"
                                   " AND asked_by->>'kind' = 'setup_scan'",
                                   agent_);
    };
    auto offer = card({{"setup_request", {{"sources", {"claude", "codex"}}}}});
    auto ticked = answer(offer, "- look.claude: true\n- look.codex: true\n- days: Last 7 days");
    ASSERT_EQ(post(owner_, ticked).status, 201);
    EXPECT_EQ(said(), "Reading the last 7 days of Claude Code and Codex on your Mac now. My suggestions will show up "
                      "here as a card in a few minutes.");
    EXPECT_EQ(scans(), 1);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq"
                                  " WHERE e.payload->>'answer_card' = $1",
                                  core::to_string(offer)),
              0);

    // The second answer is only a message.
    auto before = value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_kind = 'agent'");
    ASSERT_EQ(post(owner_, answer(offer, "- look.claude: true")).status, 201);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_kind = 'agent'"), before);

    auto declined = card({{"setup_request", {{"sources", "claude"}}}});
    ASSERT_EQ(post(owner_, answer(declined, "Not now")).status, 201);
    EXPECT_EQ(said(), "No problem. Ask me any time to look at how you work and suggest a setup.");
    EXPECT_EQ(scans(), 1);
}

TEST_F(PostMessage, AFailedAnswerStoreLeavesTheClarificationOpen) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto asked = card({{"clarify_request", {{"task_id", core::to_string(quest)}, {"request", "r"}}}});
    auto before = written();
    {
        FailingInserts refuse(world_->conn, "agent_inbox", "NEW.kind = 'task.assigned'");
        auto r = post(owner_, answer(asked, "blue"));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(written(), before);
    EXPECT_EQ(post(owner_, answer(asked, "blue")).status, 201);
}

TEST_F(PostMessage, TheAgentsSetupWordsAreNeverStoredWithoutTheirEvent) {
    exec("UPDATE world_runners SET capabilities = $2 WHERE id = $1", device_,
         json{{"setup_scan", true}, {"backends", {{"claude", true}}}});
    auto offer = card({{"setup_request", {{"sources", {"claude"}}}}});
    auto agent_words = [] {
        return value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_kind = 'agent'");
    };
    auto before = agent_words();
    {
        FailingInserts refuse(world_->conn, "world_events",
                              "NEW.type = 'message.created' AND NEW.payload->>'author_kind' = 'agent'");
        EXPECT_EQ(post(owner_, answer(offer, "Not now")).status, 500);
    }
    EXPECT_EQ(agent_words(), before);
}

TEST_F(PostMessage, AQuestClarificationCardTakesItsAnswerOnce) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto session = world_->make.session(agent_, {.role = "task", .quest = quest});
    world_->make.run(session, agent_, {.kind = "task", .status = "completed", .quest = quest});
    exec("UPDATE agent_sessions SET plan_state = 'clarifying' WHERE id = $1", session);
    auto asked =
        card({{"clarification", {{"task_id", core::to_string(quest)}, {"session_id", core::to_string(session)}}}});

    auto r = post(owner_, answer(asked, "B"));
    ASSERT_EQ(r.status, 201) << r.body;
    auto stored = json::parse(r.body);
    EXPECT_EQ(stored["meta"]["answers"], core::to_string(asked));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE meta->>'answers' = $1",
                                  core::to_string(asked)),
              1);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup'",
                                  session),
              1);

    auto before = written();
    r = post(owner_, answer(asked, "A after all"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(written(), before);
}

TEST_F(PostMessage, DeclinedSuggestionsCreateNothing) {
    auto said = [] {
        return value<std::string>("SELECT body FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'"
                                  " ORDER BY created_at DESC, id LIMIT 1",
                                  agent_);
    };
    auto suggestions = card({{"setup", {{"summary", "s"}, {"repos", {{{"id", "p1"}, {"repo", "a/b"}}}}}}});
    // Picks wait for what creates them: the card stays open.
    ASSERT_EQ(post(owner_, answer(suggestions, "- pick.p1: true")).status, 201);
    EXPECT_FALSE(value<bool>("SELECT meta ? 'setup_applied' FROM agent_messages WHERE id = $1", suggestions));

    ASSERT_EQ(post(owner_, answer(suggestions, "Not now")).status, 201);
    EXPECT_EQ(said(), "Okay, I created nothing. Ask me to look again any time.");
    auto before = value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_kind = 'agent'");
    ASSERT_EQ(post(owner_, answer(suggestions, "no")).status, 201);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_kind = 'agent'"), before);
}
