// Reading and reworking an agent's conversation through the router as the server mounts it: pages
// and threads as the owner and as a guest, message links, thread replies, edits, rewinds, asides
// and direct runs.
#include "api/src/routes/world/message_links.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/links/links.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;
using nubo::testing::FailingInserts;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

class Conversation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@acme.test"});
        make.member(acme_, owner_, "member");
        guest_ = make.person({.name = "Mia", .email = "mia@acme.test"});
        make.member(acme_, guest_, "member");
        reader_ = make.person({.name = "Rita", .email = "rita@acme.test"});
        make.member(acme_, reader_, "guest");
        admin_ = make.person({.name = "Ada", .email = "ada@acme.test"});
        make.member(acme_, admin_, "admin");
    }
    static void TearDownTestSuite() { delete world_; }

    template <class... A>
    static void exec(const std::string& sql, const A&... args) {
        auto r = world_->conn.exec(sql, args...);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }
    template <class T, class... A>
    static T value(const std::string& sql, const A&... args) { return world_->value<T>(sql, args...); }

    static Uuid public_agent() {
        return world_->make.agent({.owner = owner_, .org = acme_, .visibility = "public"});
    }

    // A message of the agent's conversation, `age` seconds old.
    struct Msg {
        std::string author_kind = "user";
        std::optional<Uuid> user{};
        std::optional<Uuid> by_agent{};
        std::string body = "text";
        json meta = json::object();
        std::optional<Uuid> reply_to{};
        int age = 0;
    };
    static Uuid message(const Uuid& agent, const Msg& m) {
        return value<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, author_agent_id, body,"
                           " meta, reply_to, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7,"
                           " NOW() - make_interval(secs => $8)) RETURNING id",
                           agent, m.author_kind, m.user, m.by_agent, m.body, m.meta, m.reply_to,
                           static_cast<double>(m.age));
    }

    static nubo::testing::Sent call(const std::string& method, const std::string& path, const Uuid& user,
                                    const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", nubo::testing::session_cookie(user)}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, "/api" + path, headers, body);
    }
    static std::string agent_path(const Uuid& agent, const std::string& rest = {}) {
        return "/world/agents/" + core::to_string(agent) + rest;
    }
    static json listed(const Uuid& agent, const Uuid& user, const std::string& rest = "/messages") {
        auto r = call("GET", agent_path(agent, rest), user);
        EXPECT_EQ(r.status, 200) << rest << ": " << r.body;
        return r.status == 200 ? json::parse(r.body) : json::array();
    }
    static std::vector<std::string> bodies(const json& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m["body"]);
        return out;
    }
    static std::int64_t events(const std::string& type, const Uuid& agent) {
        return value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = $1 AND agent_id = $2", type, agent);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, owner_, guest_, reader_, admin_;
};

TEST_F(Conversation, APageIsCutToItsLimitAndReadOldestFirst) {
    auto agent = public_agent();
    message(agent, {.user = owner_, .body = "first", .age = 30});
    auto second = message(agent, {.user = owner_, .body = "second", .age = 20});
    message(agent, {.author_kind = "agent", .body = "third", .age = 10});
    // Neither replies nor room talk nor other kinds of messages are top-level chat.
    message(agent, {.author_kind = "agent", .body = "a reply", .reply_to = second, .age = 5});
    message(agent, {.author_kind = "agent", .body = "room", .meta = {{"room_only", true}}, .age = 5});
    exec("UPDATE agent_messages SET kind = 'decision' WHERE agent_id = $1 AND body = 'third'", agent);
    message(agent, {.author_kind = "agent", .body = "fourth", .age = 1});

    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?limit=0")), std::vector<std::string>{"fourth"});
    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?limit=-5")), std::vector<std::string>{"fourth"});
    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?limit=2")), (std::vector<std::string>{"second", "fourth"}));
    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?limit=10000")),
              (std::vector<std::string>{"first", "second", "fourth"}));

    // After a moment: what was written or edited since, oldest first.
    auto since = value<std::string>("SELECT to_char((NOW() - interval '15 seconds') AT TIME ZONE 'UTC',"
                                    " 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')");
    exec("UPDATE agent_messages SET edited_at = NOW() WHERE agent_id = $1 AND body = 'first'", agent);
    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?after=" + since)),
              (std::vector<std::string>{"first", "fourth"}));
    EXPECT_EQ(bodies(listed(agent, owner_, "/messages?before=" + since + "&limit=1")),
              std::vector<std::string>{"second"});

    EXPECT_EQ(call("GET", agent_path(agent, "/messages?limit=many"), owner_).status, 400);
    EXPECT_EQ(call("GET", agent_path(agent, "/messages?after=yesterday"), owner_).status, 400);
}

TEST_F(Conversation, AGuestReadsOnlyTheirOwnThreadWithWhatOnlyTheOwnerSeesMasked) {
    auto agent = public_agent();
    const json mia = {{"thread_user_id", core::to_string(guest_)}};
    message(agent, {.user = owner_, .body = "owner talk", .age = 50});
    auto asked = message(agent, {.user = guest_, .body = "guest asks", .age = 40});
    json shell = mia;
    shell["kind"] = "shell";
    message(agent, {.author_kind = "agent", .body = "shell", .meta = shell, .age = 30});
    json card = mia;
    card["clarify_request"] = {{"request", "which one?"}};
    message(agent, {.author_kind = "agent", .body = "card", .meta = card, .age = 20});
    // A thread user that is no id names nobody: the message is the owner's, and no page fails.
    message(agent, {.author_kind = "agent", .body = "odd", .meta = {{"thread_user_id", "x"}}, .age = 10});

    auto page = listed(agent, guest_);
    EXPECT_EQ(bodies(page), (std::vector<std::string>{"guest asks", "card"}));
    EXPECT_EQ(page[1]["meta"]["clarify_request"], true);
    auto own = listed(agent, owner_);
    EXPECT_EQ(bodies(own), (std::vector<std::string>{"owner talk", "odd"}));

    // Five authors answer the guest; the page names the four who answered last, the latest first.
    std::vector<Uuid> authors;
    for (int i = 0; i < 5; ++i) {
        authors.push_back(world_->make.agent({.owner = owner_, .org = acme_}));
        message(agent, {.author_kind = "agent", .by_agent = authors.back(), .body = "r" + std::to_string(i),
                        .meta = mia, .reply_to = asked, .age = 9 - i});
    }
    message(agent, {.user = guest_, .body = "thanks", .reply_to = asked, .age = 1});
    page = listed(agent, guest_);
    const auto& names = page[0]["reply_authors"];
    ASSERT_EQ(names.size(), 4u) << page[0].dump();
    EXPECT_EQ(names[0], json({{"kind", "user"},
                              {"user_id", core::to_string(guest_)},
                              {"agent_id", nullptr},
                              {"name", "Mia"},
                              {"look", nullptr},
                              {"emoji", nullptr}}));
    EXPECT_EQ(names[1]["agent_id"], core::to_string(authors[4]));
    EXPECT_EQ(names[3]["agent_id"], core::to_string(authors[2]));

    // A thread opened at one of its replies is the whole thread, root first.
    auto r = call("GET", agent_path(agent, "/messages/" + core::to_string(asked) + "/replies"), guest_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bodies(json::parse(r.body)), (std::vector<std::string>{"guest asks", "r0", "r1", "r2", "r3", "r4", "thanks"}));
    auto reply = value<Uuid>("SELECT id FROM agent_messages WHERE reply_to = $1 AND body = 'r2'", asked);
    r = call("GET", agent_path(agent, "/messages/" + core::to_string(reply) + "/replies"), guest_);
    EXPECT_EQ(json::parse(r.body).size(), 7u);
    // Another person's thread is not there for the owner either.
    r = call("GET", agent_path(agent, "/messages/" + core::to_string(asked) + "/replies"), owner_);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
}

TEST_F(Conversation, AMessageLinkOpensOnlyWhatTheCallerMaySee) {
    auto open = value<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ('general', 'channel', $1) RETURNING id",
                            acme_);
    auto team = value<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ('core', 'team', $1) RETURNING id",
                            acme_);
    exec("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'user', $2)", team, guest_);
    auto said = [](const Uuid& channel) {
        return "ch" + std::to_string(value<std::int64_t>(
                          "INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body)"
                          " VALUES ($1, 'user', $2, 'hello all') RETURNING id",
                          channel, owner_));
    };
    auto in_open = said(open), in_team = said(team);
    auto agent = public_agent();
    auto mine = core::to_string(message(agent, {.user = owner_, .body = "look at this"}));
    auto hex = mine.substr(0, 8);

    struct Case {
        std::string ref;
        Uuid user;
        int status;
    };
    const Case cases[] = {
        {in_open, reader_, 200},
        {in_open, guest_, 200},
        {in_team, guest_, 200},
        {in_team, owner_, 404},  // not a member of the team
        {hex, owner_, 200},
        {hex, guest_, 404},  // the owner's thread
        {hex.substr(0, 5), owner_, 404},
        {"%25", owner_, 404},
        {"ch999999999", owner_, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        auto r = call("GET", "/world/messages/" + c.ref, c.user);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 404) {
            EXPECT_EQ(r.body, "");
        }
    }
    auto preview = json::parse(call("GET", "/world/messages/" + in_open, reader_).body);
    EXPECT_EQ(preview["kind"], "channel");
    EXPECT_EQ(preview["ref"], in_open);
    EXPECT_EQ(json::parse(call("GET", "/world/messages/" + hex, owner_).body)["ref"], mine);
    // An open channel's talk is for those who may read in the organisation, not those who only view.
    links::LinkedMessage link;
    link.ref = in_open;
    link.kind = "channel";
    link.channel_id = open;
    link.channel_kind = "channel";
    auto viewer = orgs::Viewer::in_org(reader_, acme_, orgs::OrgRole::guest, false);
    EXPECT_EQ(nubo::testing::run_task(routes::world::can_open_link(*world_->state, viewer, link)), true);
    viewer.role = orgs::Role::view;
    EXPECT_EQ(nubo::testing::run_task(routes::world::can_open_link(*world_->state, viewer, link)), false);

    // A posted text carries each message it links once, and only those its author may open.
    auto r = call("POST", agent_path(agent, "/messages"), guest_,
                  json{{"body", "see msg:" + in_open + " and msg:" + in_open + ", msg:" + hex + " msg:" + in_team}}
                      .dump());
    ASSERT_EQ(r.status, 201) << r.body;
    auto links = value<json>("SELECT payload->'links' FROM world_events WHERE type = 'message.created'"
                             " AND payload->>'message_id' = $1",
                             json::parse(r.body)["id"].get<std::string>());
    ASSERT_EQ(links.size(), 2u) << links.dump();
    EXPECT_EQ(links[0]["ref"], in_open);
    EXPECT_EQ(links[1]["ref"], in_team);
}

TEST_F(Conversation, AThreadReplyGoesUnderItsRootWithTheThreadsNewestLines) {
    auto agent = public_agent();
    auto root = message(agent, {.user = owner_, .body = "root", .age = 100});
    Uuid last;
    for (int i = 0; i < 14; ++i)
        last = message(agent, {.author_kind = "agent", .body = "line " + std::to_string(i), .reply_to = root,
                               .age = 90 - i});

    auto r = call("POST", agent_path(agent, "/messages"), owner_,
                  json{{"body", "and then?"}, {"reply_to", core::to_string(last)}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    auto id = json::parse(r.body)["id"].get<std::string>();
    EXPECT_EQ(json::parse(r.body)["reply_to"], core::to_string(root));
    auto payload = value<json>("SELECT payload FROM agent_inbox WHERE payload->>'message_id' = $1", id);
    EXPECT_EQ(payload["reply_to"], core::to_string(root));
    auto thread = payload["thread"].get<std::string>();
    EXPECT_EQ(std::count(thread.begin(), thread.end(), '\n') + 1, 12) << thread;
    EXPECT_EQ(thread.find("line 1\n"), std::string::npos) << "only the newest twelve";
    EXPECT_NE(thread.find("line 13"), std::string::npos);

    // Another person's thread, and no message at all, are not there to reply to.
    auto theirs = message(agent, {.user = guest_, .body = "mine"});
    for (const auto& target : {theirs, core::new_uuid()}) {
        r = call("POST", agent_path(agent, "/messages"), owner_,
                 json{{"body", "hi"}, {"reply_to", core::to_string(target)}}.dump());
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(Conversation, AnEditChangesTheTextAndSaysWhatItWas) {
    auto agent = public_agent();
    auto id = message(agent, {.user = owner_, .body = "wrod"});
    auto path = agent_path(agent, "/messages/" + core::to_string(id));

    auto r = call("PATCH", path, owner_, R"({"body":"  word\n"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto edited = json::parse(r.body);
    EXPECT_EQ(edited["body"], "word");
    EXPECT_FALSE(edited["edited_at"].is_null());
    EXPECT_EQ(value<json>("SELECT payload FROM world_events WHERE type = 'message.edited' AND agent_id = $1", agent),
              json({{"message_id", core::to_string(id)},
                    {"author", "Olga"},
                    {"author_kind", "user"},
                    {"body", "word"},
                    {"previous", "wrod"},
                    {"edited", true}}));
    EXPECT_EQ(call("PATCH", path, owner_, R"({"body":"word"})").status, 200);
    EXPECT_EQ(events("message.edited", agent), 1);

    EXPECT_EQ(call("PATCH", path, owner_, R"({"body":" "})").status, 400);
    auto agents_reply = message(agent, {.author_kind = "agent", .body = "hello"});
    for (const auto& [who, target] : {std::pair{guest_, id}, std::pair{owner_, agents_reply}}) {
        r = call("PATCH", agent_path(agent, "/messages/" + core::to_string(target)), who, R"({"body":"mine now"})");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }

    // The edit and its event are one change: without the event, the text stays.
    {
        FailingInserts refuse(world_->conn, "world_events", "NEW.type = 'message.edited'");
        r = call("PATCH", path, owner_, R"({"body":"sword"})");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(value<std::string>("SELECT body FROM agent_messages WHERE id = $1", id), "word");
}

TEST_F(Conversation, ARewindWaitsForTheAgentAndTakesTheThreadBack) {
    auto agent = public_agent();
    auto main = world_->make.session(agent);
    auto run = world_->make.run(main, agent);
    auto root = message(agent, {.user = owner_, .body = "root", .age = 60});
    auto posted = call("POST", agent_path(agent, "/messages"), owner_,
                       json{{"body", "first try"}, {"reply_to", core::to_string(root)}}.dump());
    ASSERT_EQ(posted.status, 201) << posted.body;
    auto id = json::parse(posted.body)["id"].get<std::string>();
    auto rewind = agent_path(agent, "/messages/" + id + "/rewind");

    auto r = call("POST", rewind, owner_, "{}");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"The agent is still thinking. Try again once it has answered."})");

    // The waiting item gets the new text and keeps its routing in the thread.
    auto before = value<json>("SELECT payload FROM agent_inbox WHERE payload->>'message_id' = $1", id);
    r = call("POST", rewind, owner_, R"({"resend":{"body":" second try "}})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = json::parse(r.body);
    EXPECT_EQ(answer["mode"], "replaced");
    EXPECT_EQ(answer["deleted"], json::array());
    EXPECT_EQ(answer["message"]["body"], "second try");
    auto after = value<json>("SELECT payload FROM agent_inbox WHERE payload->>'message_id' = $1", id);
    EXPECT_EQ(after["body"], "second try");
    EXPECT_EQ(after["reply_to"], before["reply_to"]);
    EXPECT_EQ(after["thread"], before["thread"]);
    EXPECT_EQ(after["trusted"], before.value("trusted", json(false)));

    // Idle: the message and what followed it in the person's thread go; other threads stay.
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", run);
    auto later = message(agent, {.author_kind = "agent", .body = "answer"});
    auto guests = message(agent, {.user = guest_, .body = "guest talk"});
    r = call("POST", rewind, owner_, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    answer = json::parse(r.body);
    EXPECT_TRUE(answer["message"].is_null());
    std::set<std::string> deleted(answer["deleted"].begin(), answer["deleted"].end());
    EXPECT_EQ(deleted, (std::set<std::string>{id, core::to_string(later)}));
    auto event = value<json>("SELECT payload FROM world_events WHERE type = 'messages.rewound' AND agent_id = $1",
                             agent);
    EXPECT_EQ(event["deleted"], answer["deleted"]);
    EXPECT_EQ(event["message_id"], id);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE id = $1", guests), 1);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE payload->>'message_id' = $1", id), 0);

    r = call("POST", rewind, owner_, "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"message not found"})");
    r = call("POST", agent_path(agent, "/messages/" + core::to_string(root) + "/rewind"), owner_,
             R"({"resend":{"body":"  "}})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"message is empty"})");
}

TEST_F(Conversation, AnAsideForksTheMainSessionOrIsRefused) {
    auto agent = public_agent();
    auto asides = agent_path(agent, "/asides");
    struct Case {
        const char* body;
        int status;
    };
    const Case refused[] = {
        {R"({"question":"  "})", 400},
        {R"({"question":"hi","model":"-x"})", 400},
        {R"({"question":"hi","model":"a b"})", 400},
        {R"({"question":"hi","cli":"vim"})", 400},
        {R"({"question":"hi"})", 409},  // no main session yet
    };
    for (const auto& c : refused) {
        auto r = call("POST", asides, owner_, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, "") << c.body;
    }
    auto main = world_->make.session(agent);
    EXPECT_EQ(call("POST", asides, owner_, R"({"question":"hi"})").status, 409) << "nothing to fork yet";
    exec("UPDATE agent_sessions SET cli_session_id = 'conv-1' WHERE id = $1", main);
    EXPECT_EQ(call("POST", asides, owner_, R"({"question":"hi","cli":"claude"})").status, 409) << "no model";

    auto r = call("POST", asides, owner_, R"({"question":" how far along? ","spoken":true})");
    ASSERT_EQ(r.status, 202) << r.body;
    auto ids = json::parse(r.body);
    auto row = world_->conn
                   .query_one("SELECT r.kind, r.timeout_secs, r.fork_from, s.role, s.asked_by FROM session_runs r"
                              " JOIN agent_sessions s ON s.id = r.session_id WHERE r.id = $1 AND s.id = $2",
                              core::parse_uuid(ids["run_id"].get<std::string>()).value(),
                              core::parse_uuid(ids["session_id"].get<std::string>()).value())
                   .value();
    EXPECT_EQ(row.get<std::string>("kind"), "aside");
    EXPECT_EQ(row.get<std::int32_t>("timeout_secs"), 600);
    EXPECT_EQ(row.get<Uuid>("fork_from"), main);
    EXPECT_EQ(row.get<std::string>("role"), "aside");
    EXPECT_EQ(row.get<json>("asked_by"), json({{"kind", "user"},
                                               {"user_id", core::to_string(owner_)},
                                               {"name", "Olga"},
                                               {"spoken", true},
                                               {"question", "how far along?"}}));

    // A fault of the store is no refusal.
    FailingInserts refuse(world_->conn, "session_runs", "NEW.kind = 'aside'");
    r = call("POST", asides, owner_, R"({"question":"again?"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
}

TEST_F(Conversation, ADirectRunNeedsTheOwnerAndAFolderOfTheirMacs) {
    auto agent = public_agent();
    exec("UPDATE agent_profiles SET cli = 'claude' WHERE id = $1", agent);
    auto folder = core::new_uuid();
    auto mac = world_->make.device(owner_);
    exec("UPDATE world_runners SET name = 'studio', platform = 'macos', capabilities = $2 WHERE id = $1", mac,
         json{{"folders", {{{"id", core::to_string(folder)}, {"name", "  "}}}}});
    auto direct = agent_path(agent, "/direct");
    auto with = [&](json extra) {
        extra["folder_id"] = core::to_string(folder);
        return extra.dump();
    };

    struct Case {
        Uuid user;
        std::string body;
        int status;
        std::string error;
    };
    const Case refused[] = {
        {admin_, with({}), 403, "Only the agent's owner can work with it in a folder."},
        {owner_, json{{"folder_id", core::to_string(core::new_uuid())}}.dump(), 409,
         "That folder is not shared on any of your Macs. Add it again under Zerudoro."},
        {owner_, with({{"cli", "codex"}}), 409, "pick a model for codex"},
        {owner_, with({{"model", "-rf"}}), 400, "that model name is not valid"},
    };
    for (const auto& c : refused) {
        auto r = call("POST", direct, c.user, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.body;
    }

    auto r = call("POST", direct, owner_, with({{"text", "  "}}));
    ASSERT_EQ(r.status, 201) << r.body;
    auto started = json::parse(r.body);
    EXPECT_TRUE(started["run_id"].is_null());
    EXPECT_EQ(started["runner"], "studio");
    EXPECT_EQ(started["runner_id"], core::to_string(mac));
    auto session = world_->conn
                       .query_one("SELECT role, title, working_dir, runner_id FROM agent_sessions WHERE id = $1",
                                  core::parse_uuid(started["session_id"].get<std::string>()).value())
                       .value();
    EXPECT_EQ(session.get<std::string>("role"), "direct");
    EXPECT_EQ(session.get<std::string>("title"), "Folder");
    EXPECT_EQ(session.get<std::string>("working_dir"), "folders/" + core::to_string(folder));
    EXPECT_EQ(session.get<Uuid>("runner_id"), mac);

    r = call("POST", direct, owner_, with({{"text", " fix the build "}}));
    ASSERT_EQ(r.status, 201) << r.body;
    auto run = world_->conn
                   .query_one("SELECT kind, status, prompt FROM session_runs WHERE id = $1",
                              core::parse_uuid(json::parse(r.body)["run_id"].get<std::string>()).value())
                   .value();
    EXPECT_EQ(run.get<std::string>("kind"), "direct");
    EXPECT_EQ(run.get<std::string>("status"), "queued");
    EXPECT_EQ(run.get<std::string>("prompt"), "fix the build");
}

}  // namespace
