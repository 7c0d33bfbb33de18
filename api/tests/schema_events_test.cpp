// The migrated schema of the event log and what hangs off it: the organisation and quest an event
// belongs to, its wake-up notification, routing to subscribers' inboxes, the marks and retry delay
// of inbox items, reply counters, the bell, channels and quest-card scopes. Each test works in one
// transaction that is rolled back, except the one that listens for notifications.
#include "core/db/listener.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"
#include "api/tests/support/sql_db.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using nubo::Error;
using nubo::core::db::Conn;
using Json = nlohmann::json;

using nubo::testing::kDefaultOrg;
using nubo::testing::kLocalUser;

class EventSchema : public nubo::testing::SchemaTest {
protected:
    void subscribe(const std::string& agent, const std::string& type, const std::string& match = "{}",
                   bool expired = false) {
        exec("INSERT INTO agent_subscriptions (agent_id, event_type, match, expires_at) "
             "VALUES ($1::uuid, $2, $3::jsonb, CASE WHEN $4 THEN now() - interval '1 second' END)",
             agent, type, match, expired);
    }

    std::int64_t event(const std::string& type, std::optional<std::string> agent, const std::string& payload = "{}",
                       std::optional<std::string> actor = std::nullopt,
                       std::optional<std::string> task = std::nullopt) {
        return value<std::int64_t>("INSERT INTO world_events (type, agent_id, payload, actor_user_id, task_id) "
                                   "VALUES ($1, $2::uuid, $3::jsonb, $4::uuid, $5::uuid) RETURNING seq",
                                   type, agent, payload, actor, task);
    }

    // The names of the agents whose inbox got an item of this event, sorted.
    std::string receivers(std::int64_t seq) {
        return value<std::string>("SELECT COALESCE(string_agg(a.name, ',' ORDER BY a.name), '') "
                                  "FROM agent_inbox i JOIN agent_profiles a ON a.id = i.agent_id "
                                  "WHERE i.event_seq = $1",
                                  seq);
    }

    Json inbox_payload(std::int64_t seq, const std::string& agent) {
        return value<Json>("SELECT payload FROM agent_inbox WHERE event_seq = $1 AND agent_id = $2::uuid", seq,
                           agent);
    }

};

TEST_F(EventSchema, EventsTakeTheirAgentsOrganisationAndRememberTheirQuest) {
    auto second = org("second");
    auto a = agent("elsewhere", std::nullopt, second);
    auto seq = event("run.failed", a);
    EXPECT_EQ(id("SELECT org_id::text FROM world_events WHERE seq = $1", seq), second);

    // The quest of an event comes through its run, else the run's session, else the payload.
    auto q1 = id("INSERT INTO agent_tasks (user_id, title) VALUES ($1::uuid, 'one') RETURNING id::text", kLocalUser);
    auto q2 = id("INSERT INTO agent_tasks (user_id, title) VALUES ($1::uuid, 'two') RETURNING id::text", kLocalUser);
    auto session = id("INSERT INTO agent_sessions (agent_id, role, backend, model, task_id) "
                      "VALUES ($1::uuid, 'task', 'codex', 'm', $2::uuid) RETURNING id::text",
                      a, q1);
    auto run = [&](std::optional<std::string> task) {
        return id("INSERT INTO session_runs (session_id, agent_id, kind, prompt, task_id) "
                  "VALUES ($1::uuid, $2::uuid, 'task', 'p', $3::uuid) RETURNING id::text",
                  session, a, task);
    };
    auto related = [&](std::int64_t s) {
        return value<std::optional<std::string>>("SELECT related_task_id::text FROM world_events WHERE seq = $1", s);
    };
    EXPECT_EQ(related(event("run.failed", a, Json{{"run_id", run(q2)}}.dump())), q2);
    EXPECT_EQ(related(event("run.failed", a, Json{{"run_id", run(std::nullopt)}}.dump())), q1);
    EXPECT_EQ(related(event("run.failed", a, Json{{"task_id", q2}}.dump(), std::nullopt, q1)), q1);
    auto loose = event("note.made", a, R"({"run_id": "nope", "session_id": 5, "task_id": "also-not-a-uuid"})");
    EXPECT_EQ(related(loose), std::nullopt);

    // Only changes of the columns it is made of look again, and a quest once found stays.
    exec("UPDATE world_events SET type = 'note.changed', created_at = now() - interval '1 day', "
         "related_task_id = NULL WHERE seq = $1",
         loose);
    EXPECT_EQ(related(loose), std::nullopt);
    exec("UPDATE world_events SET payload = jsonb_build_object('task_id', $1::text) WHERE seq = $2", q2, loose);
    EXPECT_EQ(related(loose), q2);
    exec("UPDATE world_events SET payload = jsonb_build_object('task_id', $1::text) WHERE seq = $2", q1, loose);
    EXPECT_EQ(related(loose), q2);
    exec("DELETE FROM agent_tasks WHERE id = $1::uuid", q2);
    EXPECT_EQ(related(loose), q2) << "kept after the quest is gone";
}

TEST_F(EventSchema, SubscribersOfTheSameOwnerGetTheEventOnce) {
    auto p = person("p@example.test");
    auto q = person("q@example.test");
    auto subject = agent("subject", p);
    auto unowned = agent("unowned");
    auto owned_by_q = agent("owned-by-q", q);
    for (auto [name, owner] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"same-owner", p}, {"other-owner", q}, {"ownerless", std::nullopt}}) {
        subscribe(agent(name, owner), "run.");
    }
    subscribe(subject, "run.");
    subscribe(agent("exact", p), "run.activity");
    subscribe(agent("expired", p), "run.", "{}", true);
    subscribe(agent("elsewhere", p, org("second")), "run.");
    const std::string in_org = Json{{"org_id", kDefaultOrg}}.dump();

    struct Case {
        std::string type;
        std::optional<std::string> agent;
        std::string payload;
        std::string receivers;
    };
    std::vector<Case> cases = {
        {"run.failed", subject, "{}", "ownerless,same-owner"},
        {"run.activity", subject, "{}", "exact"},
        {"run.failed", subject, R"({"quiet": true})", ""},
        {"run.failed", subject, R"({"run_kind": "turn"})", ""},
        {"run.failed", unowned, "{}", "other-owner,ownerless,same-owner,subject"},
        {"run.failed", std::nullopt, in_org, "other-owner,ownerless,same-owner,subject"},
        {"run.failed", owned_by_q, Json{{"owner_user_id", q}}.dump(), "other-owner"},
        {"run.failed", subject, R"({"owner_user_id": "not-a-uuid"})", "ownerless,same-owner"},
        {"runs.failed", subject, "{}", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type + " " + k.payload);
        EXPECT_EQ(receivers(event(k.type, k.agent, k.payload)), k.receivers);
    }

    auto seq = event("run.failed", subject, R"({"error": "boom", "subscribed": false})");
    auto same_owner = id("SELECT id::text FROM agent_profiles WHERE slug = 'same-owner'");
    EXPECT_EQ(inbox_payload(seq, same_owner),
              (Json{{"error", "boom"}, {"subscribed", true}, {"subject_agent_id", subject}, {"subject_agent", "subject"},
                    {"from_owner", false}, {"trusted", false}}));
    EXPECT_EQ(id("SELECT kind FROM agent_inbox WHERE event_seq = $1 AND agent_id = $2::uuid", seq, same_owner),
              "run.failed");
}

TEST_F(EventSchema, WatchesNarrowOutsideEventsToTheirOwner) {
    auto p = person("p@example.test");
    auto q = person("q@example.test");
    auto both = agent("both", p);
    subscribe(both, "slack.");
    subscribe(both, "slack.", R"({"thread": "t1"})");
    auto watcher = agent("watcher", p);
    subscribe(watcher, "slack.", R"({"thread": "t1"})");
    subscribe(agent("stale", p), "slack.", R"({"thread": "t1"})", true);
    subscribe(agent("q-agent", q), "slack.");
    auto slack = [&](const std::string& type, Json payload) {
        payload["org_id"] = kDefaultOrg;
        return event(type, std::nullopt, payload.dump());
    };

    auto t1 = slack("slack.message", {{"owner_user_id", p}, {"thread", "t1"}});
    EXPECT_EQ(receivers(t1), "both,watcher");
    EXPECT_FALSE(inbox_payload(t1, both).contains("watch")) << "the plain subscription wins";
    EXPECT_EQ(inbox_payload(t1, watcher)["watch"], (Json{{"thread", "t1"}}));

    EXPECT_EQ(receivers(slack("slack.message", {{"owner_user_id", p}, {"thread", "t2"}})), "both");
    auto watched = slack("slack.watched", {{"owner_user_id", p}, {"thread", "t1"}});
    EXPECT_EQ(receivers(watched), "both,watcher");
    EXPECT_EQ(inbox_payload(watched, both)["watch"], (Json{{"thread", "t1"}})) << "only watches take it";
    EXPECT_EQ(receivers(slack("slack.message", {{"thread", "t1"}})), "");
    EXPECT_EQ(receivers(slack("slack.message", {{"owner_user_id", "x"}, {"thread", "t1"}})), "");
    EXPECT_EQ(receivers(slack("slack.message", {{"owner_user_id", q}})), "q-agent");
}

TEST_F(EventSchema, ChannelEventsOfPrivateChannelsReachOnlyTheirMembers) {
    auto inside = agent("inside");
    auto outside = agent("outside");
    subscribe(inside, "channel.");
    subscribe(outside, "channel.");
    auto channel = [&](const std::string& name, const std::string& kind) {
        return id("INSERT INTO channels (name, kind) VALUES ($1, $2) RETURNING id::text", name, kind);
    };
    auto dm = channel("dm", "dm");
    auto team = channel("crew", "team");
    auto open_channel = channel("open", "channel");
    for (const auto& c : {dm, team}) {
        exec("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1::uuid, 'agent', $2::uuid)", c,
             inside);
    }
    auto message = [&](const std::string& channel_id) {
        return receivers(event("channel.message", std::nullopt,
                               Json{{"channel_id", channel_id}, {"org_id", kDefaultOrg}}.dump()));
    };
    EXPECT_EQ(message(dm), "inside");
    EXPECT_EQ(message(team), "inside");
    EXPECT_EQ(message(open_channel), "inside,outside");
    EXPECT_EQ(message("not-a-channel"), "inside,outside");
}

TEST_F(EventSchema, QuestCardEventsReachOnlyTheirAudience) {
    auto p = person("p@example.test");
    auto q = person("q@example.test");
    member(kDefaultOrg, p, "member");
    member(kDefaultOrg, q, "member");
    for (auto [name, owner] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"p-agent", p}, {"q-agent", q}, {"ownerless", std::nullopt}}) {
        subscribe(agent(name, owner), "task.");
    }
    auto p_private = agent("p-private", p);
    auto p_public = agent("p-public", p, std::nullopt, "public");
    auto free_public = agent("free-public", std::nullopt, std::nullopt, "public");
    const Json to_p = {{"delivery", {{"audience", {p}}}}};
    const Json to_all = {{"delivery", {{"audience_org", true}}}};

    struct Case {
        Json scope;
        std::optional<std::string> subject;
        std::string receivers;
    };
    std::vector<Case> cases = {
        {to_p, std::nullopt, "p-agent"},
        {to_all, std::nullopt, "p-agent,q-agent"},
        {to_all, p_private, "p-agent"},
        {to_all, p_public, "p-agent"},
        {to_all, free_public, "p-agent,q-agent"},
        {{{"delivery", {{"audience_org", true}, {"audience_exclude", {q}}}}}, std::nullopt, "p-agent"},
        {{{"delivery", {{"audience_org", true}}}, {"detail", {{"audience", {q}}}}}, std::nullopt, "q-agent"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scope.dump() + " " + k.subject.value_or("-"));
        auto seq = value<std::int64_t>("INSERT INTO world_events (type, agent_id, payload, quest_scope) "
                                       "VALUES ('task.changed', $1::uuid, '{}', $2::jsonb) RETURNING seq",
                                       k.subject, k.scope.dump());
        EXPECT_EQ(receivers(seq), k.receivers);
    }

    // A deletion without a scope is judged by the quest as it still stands: p's own quest.
    auto quest = id("INSERT INTO agent_tasks (user_id, title) VALUES ($1::uuid, 'mine') RETURNING id::text", p);
    EXPECT_EQ(receivers(event("task.deleted", std::nullopt, "{}", std::nullopt, quest)), "p-agent");
}

TEST_F(EventSchema, InboxItemsAreMarkedByWhoSentThem) {
    auto owner = person("owner@example.test");
    auto stranger = person("stranger@example.test");
    auto friendly = person("friend@example.test");
    exec("INSERT INTO world_trusted (owner_user_id, user_id) VALUES ($1::uuid, $2::uuid)", owner, friendly);
    auto helper = agent("helper", owner);
    auto owners_other = agent("owners-other", owner);
    auto strangers = agent("strangers", stranger);
    auto ownerless = agent("ownerless");
    auto by = [&](std::optional<std::string> actor) { return event("note.made", std::nullopt, "{}", actor); };
    const std::string hex36(36, 'a');

    struct Case {
        std::string what;
        std::string agent;
        std::optional<std::int64_t> event;
        Json payload;
        bool guest;
        Json stored;
    };
    auto marks = [](bool from_owner, bool trusted, Json base = Json::object()) {
        base["from_owner"] = from_owner;
        base["trusted"] = trusted;
        return base;
    };
    std::vector<Case> cases = {
        {"owner's event", helper, by(owner), Json::object(), false, marks(true, false)},
        {"stranger's event", helper, by(stranger), Json::object(), true, marks(false, false)},
        {"trusted person's event", helper, by(friendly), Json::object(), false, marks(false, true)},
        {"stranger's agent", helper, std::nullopt, {{"author_agent_id", strangers}}, true,
         marks(false, false, {{"author_agent_id", strangers}})},
        {"owner's other agent", helper, std::nullopt, {{"author_agent_id", owners_other}}, false,
         marks(false, false, {{"author_agent_id", owners_other}})},
        {"marks set by the writer", helper, by(std::nullopt), {{"from_owner", true}, {"trusted", true}}, false,
         marks(false, false)},
        {"malformed author", helper, by(std::nullopt), {{"author_agent_id", hex36}}, false,
         marks(false, false, {{"author_agent_id", hex36}})},
        {"agent without owner", ownerless, by(stranger), Json::object(), false, marks(false, false)},
        {"payload not an object", helper, by(stranger), Json::array({1}), true, Json::array({1})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto row = c_.query_one("INSERT INTO agent_inbox (agent_id, kind, event_seq, payload, guest) "
                                "VALUES ($1::uuid, 'message', $2, $3::jsonb, NOT $4) RETURNING guest, payload",
                                k.agent, k.event, k.payload.dump(), k.guest);
        ASSERT_TRUE(row) << row.error().what();
        EXPECT_EQ(row->get<bool>("guest"), k.guest);
        EXPECT_EQ(row->get<Json>("payload"), k.stored);
    }

    // A routed event that names a malformed author still commits, with an item that is no guest's.
    subscribe(helper, "note.");
    auto seq = event("note.made", std::nullopt, Json{{"org_id", kDefaultOrg}, {"author_agent_id", hex36}}.dump());
    EXPECT_EQ(receivers(seq), "helper");
    EXPECT_TRUE(holds("SELECT NOT guest FROM agent_inbox WHERE event_seq = $1", seq));
}

TEST_F(EventSchema, ItemsPutBackWaitAMinutePerAttempt) {
    auto a = agent("retry");
    auto item = [&](const std::string& status, std::int32_t attempts, bool retry_set) {
        return value<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, status, attempts, retry_at) "
                                   "VALUES ($1::uuid, 'message', $2, $3, CASE WHEN $4 THEN now() END) RETURNING id",
                                   a, status, attempts, retry_set);
    };
    auto wait_of = [&](std::int64_t i) {
        return value<std::optional<std::string>>(
            "SELECT EXTRACT(EPOCH FROM retry_at - now())::int::text FROM agent_inbox WHERE id = $1", i);
    };
    auto two = item("processing", 2, false);
    auto none = item("processing", 0, false);
    auto claimed = item("pending", 3, false);
    for (auto i : {two, none}) exec("UPDATE agent_inbox SET status = 'pending' WHERE id = $1", i);
    exec("UPDATE agent_inbox SET status = 'processing' WHERE id = $1", claimed);
    EXPECT_EQ(wait_of(two), "120");
    EXPECT_EQ(wait_of(none), "60");
    EXPECT_EQ(wait_of(claimed), std::nullopt);

    // A retry time chosen by the writer stands, even when it is none.
    auto chosen = item("processing", 1, true);
    exec("UPDATE agent_inbox SET status = 'pending', retry_at = now() + interval '5 seconds' WHERE id = $1", chosen);
    EXPECT_EQ(wait_of(chosen), "5");
    auto cleared = item("processing", 1, true);
    exec("UPDATE agent_inbox SET status = 'pending', retry_at = NULL WHERE id = $1", cleared);
    EXPECT_EQ(wait_of(cleared), std::nullopt);
}

TEST_F(EventSchema, RootsCountTheirReplies) {
    auto a = agent("talker");
    auto ch = id("INSERT INTO channels (name) VALUES ('talk') RETURNING id::text");
    struct Table {
        std::string name;
        std::string insert;  // $1: reply_to as text or NULL, $2: seconds before now
    };
    std::vector<Table> tables = {
        {"agent_messages",
         "INSERT INTO agent_messages (agent_id, author_kind, body, reply_to, created_at) "
         "VALUES ('" + a + "', 'user', 'b', $1::uuid, now() - make_interval(secs => $2)) RETURNING id::text"},
        {"channel_messages",
         "INSERT INTO channel_messages (channel_id, author_kind, body, reply_to, created_at) "
         "VALUES ('" + ch + "', 'user', 'b', $1::bigint, now() - make_interval(secs => $2)) RETURNING id::text"},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        auto message = [&](std::optional<std::string> root, std::int32_t age) { return id(t.insert, root, age); };
        auto counts = [&](const std::string& root) {
            return id("SELECT reply_count || ' ' || COALESCE(EXTRACT(EPOCH FROM now() - last_reply_at)::int::text, '-') "
                      "FROM " + t.name + " WHERE id::text = $1",
                      root);
        };
        auto remove = [&](const std::string& m) { exec("DELETE FROM " + t.name + " WHERE id::text = $1", m); };

        auto root = message(std::nullopt, 100);
        auto newer = message(root, 10);
        auto older = message(root, 50);
        auto oldest = message(root, 90);
        EXPECT_EQ(counts(root), "3 10") << "an older reply leaves the time";
        remove(newer);
        EXPECT_EQ(counts(root), "2 50");
        remove(oldest);
        remove(older);
        EXPECT_EQ(counts(root), "0 -");
        auto late = message(root, 5);
        exec("UPDATE " + t.name + " SET reply_count = 0 WHERE id::text = $1", root);
        remove(late);
        EXPECT_EQ(counts(root), "0 -") << "never below zero";

        auto kept = message(root, 1);
        remove(root);
        EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM " + t.name + " WHERE id::text = $1", kept), 0)
            << "replies go with their root";
    }
}

TEST_F(EventSchema, TheBellRingsForWhatNeedsAPerson) {
    auto owner = person("owner@example.test");
    auto admin = person("admin@example.test");
    auto plain = person("member@example.test");
    auto guest = person("guest@example.test");
    member(kDefaultOrg, owner, "admin");
    member(kDefaultOrg, admin, "admin");
    member(kDefaultOrg, plain, "member");
    auto w = agent("bell-agent", owner);
    auto other = agent("other-agent");
    auto quest = id("INSERT INTO agent_tasks (user_id, title) VALUES ($1::uuid, 'q') RETURNING id::text", owner);
    auto gone = nubo::core::to_string(nubo::core::new_uuid());

    struct Case {
        std::string type;
        std::optional<std::string> agent;
        Json payload;
        std::optional<std::string> actor;
        std::vector<std::string> items;  // "person kind ref", sorted
    };
    auto item = [](const std::string& who, const std::string& kind, const std::string& ref) {
        return who + " " + kind + " " + ref;
    };
    std::vector<Case> cases = {
        {"attention.requested", w, {{"message_id", "m1"}}, std::nullopt, {item(owner, "ask", "m1")}},
        {"attention.requested", w, {{"message_id", "m1"}, {"thread_user_id", guest}}, std::nullopt, {}},
        {"message.created", w, {{"author_kind", "agent"}}, std::nullopt, {item(owner, "message", w)}},
        {"message.created", w, {{"author_kind", "agent"}, {"thread_user_id", guest}}, std::nullopt,
         {item(guest, "message", w)}},
        {"message.created", w, {{"author_kind", "agent"}, {"author_agent_id", other}}, std::nullopt, {}},
        {"message.created", w, {{"author_kind", "agent"}, {"ask", true}}, std::nullopt, {}},
        {"message.created", w, {{"author_kind", "user"}}, std::nullopt, {}},
        {"channel.message", std::nullopt, {{"channel_id", "c1"}, {"mentions_users", {plain, guest, guest, owner}}}, plain,
         {item(guest, "mention", "c1"), item(owner, "mention", "c1")}},
        {"channel.message", std::nullopt, {{"channel_id", "c1"}, {"mentions_users", {guest, "nobody"}}}, plain, {}},
        {"report.shared", std::nullopt, {{"user_id", guest}, {"report_id", "r1"}}, std::nullopt,
         {item(guest, "share", "r1")}},
        {"report.shared", std::nullopt, {{"user_id", gone}, {"report_id", "r1"}}, std::nullopt, {}},
        {"todo.nudge", std::nullopt, {{"owner_user_id", owner}, {"todo_id", "t1"}}, std::nullopt,
         {item(owner, "reminder", "t1")}},
        {"timer.done", std::nullopt, {{"owner_user_id", owner}}, std::nullopt, {item(owner, "reminder", "-")}},
        {"timer.done", w, {{"owner_user_id", owner}, {"then", "water the plants"}}, std::nullopt, {}},
        {"task.finished", w, {{"error", "boom"}}, std::nullopt, {item(owner, "quest", quest)}},
        {"task.finished", w, {{"error", ""}}, std::nullopt, {}},
        {"action.ran", w, Json::object(), std::nullopt, {item(owner, "quest", quest)}},
        {"action.failed", w, Json::object(), std::nullopt, {item(owner, "alert", quest)}},
        {"org.budget", std::nullopt, {{"paused", true}}, std::nullopt,
         {item(kLocalUser, "alert", "-"), item(admin, "alert", "-"), item(owner, "alert", "-")}},
        {"runner.disk_low", std::nullopt, {{"owner_user_id", owner}, {"runner_id", "r9"}}, std::nullopt,
         {item(owner, "alert", "r9")}},
        {"agent.status", w, {{"status", "error"}}, std::nullopt, {item(owner, "alert", "-")}},
        {"agent.budget", w, {{"paused", true}}, std::nullopt, {item(owner, "alert", "-")}},
        {"agent.status", w, {{"status", "error"}, {"quiet", true}}, std::nullopt, {}},
        {"agent.status", other, {{"status", "error"}}, std::nullopt, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type + " " + k.payload.dump());
        auto seq = event(k.type, k.agent, k.payload.dump(), k.actor, quest);
        auto items = value<std::vector<std::string>>(
            "SELECT COALESCE(array_agg(user_id::text || ' ' || kind || ' ' || COALESCE(ref, '-') "
            "ORDER BY user_id::text || ' ' || kind || ' ' || COALESCE(ref, '-') COLLATE \"C\"), '{}') "
            "FROM world_notifications WHERE event_seq = $1",
            seq);
        auto expected = k.items;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(items, expected);
    }
    EXPECT_TRUE(holds("SELECT bool_and(org_id = world_default_org()) AND bool_and(cleared_at IS NULL) "
                      "FROM world_notifications"));

    // An answer clears the open question items it answers, in every bell, and only those.
    auto ask = [&](const std::string& agent, const std::string& message) {
        return event("attention.requested", agent, Json{{"message_id", message}}.dump());
    };
    auto admins = agent("admins-agent", admin);
    auto earlier = ask(admins, "m1");
    exec("UPDATE world_notifications SET cleared_at = now() - interval '1 hour' WHERE event_seq = $1", earlier);
    ask(admins, "m1");
    ask(w, "m2");
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta) "
         "VALUES ($1::uuid, 'user', $2::uuid, 'yes', '{\"answers\": \"m1\"}')",
         w, owner);
    EXPECT_EQ(value<std::string>("SELECT string_agg(ref || ':' || CASE WHEN cleared_at IS NULL THEN 'open' "
                                 "WHEN cleared_at = now() THEN 'cleared' ELSE 'earlier' END, ' ' ORDER BY id) "
                                 "FROM world_notifications WHERE kind = 'ask'"),
              "m1:cleared m1:earlier m1:cleared m2:open");
}

TEST_F(EventSchema, EveryOrganisationHasItsGeneralChannel) {
    EXPECT_EQ(value<std::string>("SELECT name || '/' || topic FROM channels WHERE org_id = world_default_org() "
                                 "AND kind = 'channel'"),
              "general/Everyone, people and agents");
    EXPECT_EQ(refused("INSERT INTO channels (name, org_id) VALUES ('GENERAL', world_default_org())").sqlstate(),
              "23505");
    exec("INSERT INTO channels (name, kind, org_id) VALUES ('General', 'team', world_default_org())");
    auto second = org("second");
    exec("INSERT INTO channels (name, org_id) VALUES ('general', $1::uuid)", second);
    EXPECT_EQ(id("INSERT INTO channels (name) VALUES ('filled') RETURNING org_id::text"), kDefaultOrg)
        << "an organisation is chosen when none is given";

    auto report = id("INSERT INTO world_reports (owner_user_id, title, slug) VALUES ($1::uuid, 'room', 'room') "
                     "RETURNING id::text",
                     std::string(kLocalUser));
    exec("INSERT INTO channels (name, kind, report_id) VALUES ('room', 'room', $1::uuid)", report);
    EXPECT_EQ(refused("INSERT INTO channels (name, kind, report_id) VALUES ('room 2', 'room', $1::uuid)", report)
                  .sqlstate(),
              "23505");
    EXPECT_EQ(refused("INSERT INTO channels (name, kind) VALUES ('x', 'lounge')").sqlstate(), "23514");
}

TEST_F(EventSchema, QuestCardScopes) {
    auto a = person("a@example.test");
    auto b = person("b@example.test");
    auto outsider = person("outsider@example.test");
    member(kDefaultOrg, a, "member");
    member(kDefaultOrg, b, "guest");
    auto gone = nubo::core::to_string(nubo::core::new_uuid());
    auto owned = agent("owned", b);
    auto elsewhere = agent("elsewhere", b, org("second"), "public");
    // Sorted as the database sorts them (bytewise).
    auto ab = std::vector<std::string>{a, b};
    std::sort(ab.begin(), ab.end());
    const Json both = {{"audience", ab}};

    // Each expression's result is compared as JSON. Parameters: $1 a, $2 b, $3 outsider, $4 a person
    // who does not exist, $5 owned, $6 elsewhere.
    struct Case {
        std::string expr;
        std::string result;
    };
    std::vector<Case> cases = {
        {"world_quest_scope_union('{\"audience\": [\"" + ab[0] + "\"]}', '" + both.dump() + "')", both.dump()},
        {"world_quest_scope_union('{\"audience\": [\"x\"], \"audience_exclude\": [\"y\"]}', '{\"audience_org\": true}')",
         R"({"audience_org": true})"},
        {"world_quest_scope_union('{}', NULL)", R"({"audience": []})"},
        {"world_quest_scope_empty('{\"audience\": []}')", "true"},
        {"world_quest_scope_empty('{}')", "true"},
        {"world_quest_scope_empty('{\"audience_org\": true}')", "false"},
        {"world_quest_scope_without_viewer(jsonb_build_object('audience', jsonb_build_array($2::text, $1::text), "
         "'audience_exclude', jsonb_build_array($1::text), 'x', 1), $1::uuid)",
         Json{{"audience", {b}}, {"audience_exclude", Json::array()}, {"x", 1}}.dump()},
        {"world_quest_scope_without_viewer('{\"audience_org\": true}', $1::uuid)", R"({"audience_org": true})"},
        {"world_quest_event_scope_allows(jsonb_build_object('delivery', jsonb_build_object('audience', "
         "jsonb_build_array($1::text))), $1::uuid)",
         "true"},
        {"world_quest_event_scope_allows('{\"delivery\": {\"audience_org\": true}}', NULL)", "false"},
        {"world_quest_event_scope_allows(jsonb_build_object('delivery', jsonb_build_object('audience_org', true, "
         "'audience_exclude', jsonb_build_array($1::text))), $1::uuid)",
         "false"},
        {"world_quest_event_scope_allows_in('{\"delivery\": {\"audience_org\": true}}', $3::uuid, world_default_org())",
         "false"},
        {"world_quest_event_scope_allows_in('{\"delivery\": {\"audience_org\": true}}', $2::uuid, world_default_org())",
         "true"},
        {"world_quest_event_detail_allows(jsonb_build_object('delivery', jsonb_build_object('audience_org', true), "
         "'detail', jsonb_build_object('audience', jsonb_build_array($2::text))), $1::uuid)",
         "false"},
        {"world_quest_event_detail_allows_in(jsonb_build_object('delivery', jsonb_build_object('audience_org', true), "
         "'detail', jsonb_build_object('audience', jsonb_build_array($3::text))), $3::uuid, world_default_org())",
         "false"},
        // Without an agent, the creator and an assignee who is a full member; never an unknown person.
        {"world_quest_card_scope(world_default_org(), NULL, $4::uuid, $1::uuid, 'web')",
         Json{{"audience", {a}}}.dump()},
        {"world_quest_card_scope(world_default_org(), NULL, $1::uuid, $2::uuid, NULL)",
         Json{{"audience", {a}}}.dump()},
        {"world_quest_card_scope(world_default_org(), NULL, $2::uuid, $1::uuid, 'chat')",
         Json{{"audience", {b}}}.dump()},
        {"world_quest_card_scope(world_default_org(), $5::uuid, $1::uuid, $1::uuid, NULL)", both.dump()},
        {"world_quest_card_scope(world_default_org(), $6::uuid, $1::uuid, NULL, NULL)",
         Json{{"audience", {a}}}.dump()},
        {"world_quest_card_scope_for_subject(world_default_org(), true, true, NULL, $1::uuid, NULL, NULL)",
         R"({"audience_org": true})"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expr);
        auto r = c_.query_scalar<std::string>("SELECT (" + k.expr + ")::text", a, b, outsider, gone, owned, elsewhere);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(Json::parse(*r), Json::parse(k.result));
    }
}

TEST_F(EventSchema, AssignedAndFinishedQuestsReachTheirAgents) {
    auto lead = agent("lead");
    auto helper = agent("helper");
    auto parent = id("INSERT INTO agent_tasks (user_id, title, assigned_agent_id) VALUES ($1::uuid, 'big', $2::uuid) "
                     "RETURNING id::text",
                     kLocalUser, lead);
    auto assigned = value<std::int64_t>(
        "SELECT seq FROM world_events WHERE type = 'task.assigned' AND agent_id = $1::uuid AND task_id = $2::uuid "
        "AND actor_user_id = $3::uuid",
        lead, parent, kLocalUser);
    EXPECT_EQ(id("SELECT kind FROM agent_inbox WHERE event_seq = $1 AND agent_id = $2::uuid", assigned, lead),
              "task.assigned");

    auto part = id("INSERT INTO agent_tasks (user_id, title, parent_task_id, assigned_agent_id) "
                   "VALUES ($1::uuid, 'small', $2::uuid, $3::uuid) RETURNING id::text",
                   kLocalUser, parent, helper);
    auto finished = event("task.finished", helper, R"({"status": "done"})", std::nullopt, part);
    EXPECT_EQ(id("SELECT payload->>'part_of' FROM agent_inbox WHERE event_seq = $1 AND kind = 'quest.parts' "
                 "AND agent_id = $2::uuid",
                 finished, lead),
              parent);
}

// Listeners see committed events with their wake-up keys in a fixed order, and nothing of an
// insert that was rolled back.
TEST(EventSchemaNotify, CommittedEventsWakeListenersAndRolledBackOnesDoNot) {
    using namespace boost::asio::experimental::awaitable_operators;
    using nubo::core::db::Listener;
    using nubo::core::db::Notification;
    namespace asio = nubo::core::asio;

    auto url = nubo::testing::another_database();
    auto writer = nubo::testing::open_conn(url);
    nubo::testing::Factory make(writer);
    auto org_id = make.org();
    auto org = nubo::core::to_string(org_id);
    auto agent = nubo::core::to_string(make.agent({.org = org_id}));
    const std::string insert = "INSERT INTO world_events (type, agent_id) VALUES ($1, $2::uuid) RETURNING seq";

    Listener listener(url, {"world_events", "agent_inbox"});
    std::vector<Notification> got;
    std::int64_t committed = 0;
    nubo::testing::run_task([&]() -> nubo::core::Task<void> {
        auto first = co_await listener.next();
        EXPECT_TRUE(std::holds_alternative<nubo::core::db::Listening>(first));

        EXPECT_TRUE(writer.exec_script("BEGIN"));
        EXPECT_TRUE(writer.query_scalar<std::int64_t>(insert, "run.rolled_back", agent));
        EXPECT_TRUE(writer.exec_script("ROLLBACK"));

        EXPECT_TRUE(writer.exec_script("BEGIN"));
        committed = writer.query_scalar<std::int64_t>(insert, "run.failed", agent).value();
        EXPECT_TRUE(writer.exec("INSERT INTO agent_inbox (agent_id, kind) VALUES ($1::uuid, 'tick')", agent));
        EXPECT_TRUE(writer.exec_script("COMMIT"));

        for (int i = 0; i < 2; ++i) {
            asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(20));
            auto e = co_await (listener.next() || limit.async_wait(asio::use_awaitable));
            auto* n = std::get_if<Notification>(&e);
            if (!n) {
                ADD_FAILURE() << "no notification within the limit (variant index " << e.index() << ")";
                co_return;
            }
            got.push_back(*n);
        }
    }());

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, "world_events");
    auto wake = nlohmann::ordered_json::parse(got[0].payload);
    std::vector<std::string> keys;
    for (const auto& [key, value] : wake.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "type", "agent_id", "task_id", "org_id"}));
    EXPECT_EQ(wake["seq"], committed) << "the rolled-back event sent nothing";
    EXPECT_EQ(wake["type"], "run.failed");
    EXPECT_EQ(wake["agent_id"], agent);
    EXPECT_TRUE(wake["task_id"].is_null());
    EXPECT_EQ(wake["org_id"], org) << "the agent's organisation";
    EXPECT_EQ(got[1].channel, "agent_inbox");
    EXPECT_EQ(got[1].payload, agent);
}

}  // namespace
