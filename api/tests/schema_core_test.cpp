// The migrated schema of people, organisations, agents, sessions and quests: seeded rows, id
// helpers, the triggers that fill, guard and stamp rows, and the cascades. Each test works in one
// transaction that is rolled back, except the one that needs two committing connections.
#include "core/db/session.hpp"
#include "api/tests/support/sql_db.hpp"
#include "core/tests/support/database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using nubo::Error;
using nubo::core::db::Conn;

using nubo::testing::kDefaultOrg;
using nubo::testing::kLocalUser;

class CoreSchema : public nubo::testing::SchemaTest {
protected:
    // The organisation is passed as given (NULL included), so the fill triggers choose it.
    std::string agent(const std::string& slug, std::optional<std::string> owner = std::nullopt,
                      std::optional<std::string> org = std::nullopt) {
        return text(make_.agent({.owner = uuid(owner), .org = uuid(org), .name = slug, .slug = slug}));
    }
};

TEST_F(CoreSchema, FreshDatabaseHoldsOnlyTheLocalUserAndTheDefaultOrganisation) {
    auto users = c_.query("SELECT id::text AS id, world_role FROM users").value();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].get<std::string>("id"), kLocalUser);
    EXPECT_EQ(users[0].get<std::string>("world_role"), "admin");
    EXPECT_TRUE(holds("SELECT name IS NULL AND email IS NULL AND created_at IS NULL AND instance_admin "
                      "AND active_org_id = world_default_org() AND mention_wakes_main AND NOT academy_on "
                      "AND onboarding IS NULL AND onboarded_at IS NULL FROM users WHERE id = $1::uuid",
                      kLocalUser));

    auto orgs = c_.query("SELECT id::text AS id, slug, name FROM orgs").value();
    ASSERT_EQ(orgs.size(), 1u);
    EXPECT_EQ(orgs[0].get<std::string>("slug"), "nubo");
    EXPECT_EQ(orgs[0].get<std::string>("name"), "Nubo");
    EXPECT_EQ(orgs[0].get<std::string>("id"), kDefaultOrg);
    EXPECT_EQ(id("SELECT world_default_org()::text"), kDefaultOrg);
    auto members = c_.query("SELECT user_id::text AS user_id, role FROM org_members").value();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].get<std::string>("user_id"), kLocalUser);
    EXPECT_EQ(members[0].get<std::string>("role"), "owner");

    // A person added later gets the current defaults, not the local user's.
    auto p = person("fresh@example.test");
    EXPECT_TRUE(holds("SELECT NOT mention_wakes_main AND NOT academy_on AND created_at IS NOT NULL "
                      "AND world_role IS NULL FROM users WHERE id = $1::uuid",
                      p));
}

TEST_F(CoreSchema, IdHelpersTellWellFormedIdsFromOtherText) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> strict;  // world_uuid
        std::optional<std::string> safe;    // world_safe_uuid
    };
    const std::string lower = "0a1b2c3d-0000-4000-8000-00000000abcd";
    std::vector<Case> cases = {
        {lower, lower, lower},
        {"0A1B2C3D-0000-4000-8000-00000000ABCD", std::nullopt, lower},
        {"0a1b2c3d-0000-4000-8000-00000000abcD", std::nullopt, lower},
        {"not-a-uuid", std::nullopt, std::nullopt},
        {"{" + lower + "}", std::nullopt, std::nullopt},
        {lower.substr(0, 35), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.value_or("NULL"));
        auto row = c_.query_one("SELECT world_uuid($1)::text AS strict, world_safe_uuid($1)::text AS safe", k.text)
                       .value();
        EXPECT_EQ(row.get<std::optional<std::string>>("strict"), k.strict);
        EXPECT_EQ(row.get<std::optional<std::string>>("safe"), k.safe);
    }
}

TEST_F(CoreSchema, RateTakesFoldSubjectsAndRecordOnlyAllowedTakes) {
    for (int i = 1; i <= 5; ++i) {
        const char* subject = i % 2 == 0 ? " Ada@Example.test " : "ada@example.test";
        EXPECT_TRUE(holds("SELECT world_rate_take('login', $1, 5, 60)", subject)) << "take " << i;
    }
    EXPECT_FALSE(holds("SELECT world_rate_take('login', 'ADA@example.test', 5, 60)"));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_rate_events WHERE action = 'login'"), 5);
    EXPECT_TRUE(holds("SELECT bool_and(subject = md5('ada@example.test')) FROM world_rate_events"));

    EXPECT_TRUE(holds("SELECT world_rate_take('login', '   ', 1, 60) AND world_rate_take('login', NULL, 1, 60)"));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_rate_events WHERE action = 'login'"), 5);

    EXPECT_TRUE(holds("SELECT world_rate_take('other', 'x', 0, 60) AND world_rate_take('other', 'x', NULL, 60)"));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_rate_events WHERE action = 'other'"), 2);

    EXPECT_TRUE(holds("SELECT world_rate_take('daily', 'y', NULL, NULL, 1)"));
    EXPECT_FALSE(holds("SELECT world_rate_take('daily', 'y', NULL, NULL, 1)"));
}

TEST_F(CoreSchema, AgentsLandInTheOwnersOrganisationAndRolesFollowMemberships) {
    auto p = person("p@example.test");
    auto role = [&] {
        return value<std::optional<std::string>>("SELECT world_role FROM users WHERE id = $1::uuid", p);
    };
    auto org_of = [&](const std::string& a) {
        return id("SELECT org_id::text FROM agent_profiles WHERE id = $1::uuid", a);
    };
    EXPECT_EQ(role(), std::nullopt);

    EXPECT_EQ(org_of(agent("fill-one", p)), kDefaultOrg) << "the only organisation";
    auto second = id("INSERT INTO orgs (slug, name) VALUES ('second', 'Second') RETURNING id::text");
    EXPECT_TRUE(holds("SELECT world_only_org() IS NULL"));

    // An active organisation counts only with a membership in it.
    exec("UPDATE users SET active_org_id = $1::uuid WHERE id = $2::uuid", second, p);
    EXPECT_TRUE(holds("SELECT world_active_org($1::uuid) IS NULL", p));
    EXPECT_EQ(org_of(agent("fill-two", p)), kDefaultOrg);

    exec("INSERT INTO org_members (org_id, user_id, role) VALUES ($1::uuid, $2::uuid, 'guest')", second, p);
    EXPECT_EQ(role(), "read");
    EXPECT_EQ(org_of(agent("fill-three", p)), second);
    EXPECT_EQ(org_of(agent("fill-given", p, kDefaultOrg)), kDefaultOrg) << "a given organisation wins";

    // The best membership gives the role, recomputed on every change.
    exec("INSERT INTO org_members (org_id, user_id, role) VALUES (world_default_org(), $1::uuid, 'member')", p);
    EXPECT_EQ(role(), "write");
    exec("UPDATE org_members SET role = 'admin' WHERE org_id = $1::uuid AND user_id = $2::uuid", second, p);
    EXPECT_EQ(role(), "admin");
    exec("DELETE FROM org_members WHERE org_id = $1::uuid AND user_id = $2::uuid", second, p);
    EXPECT_EQ(role(), "write");

    // A suspended organisation stops counting at the next membership change, and its new agents
    // start paused unless they bring their own reason.
    exec("UPDATE orgs SET suspended_at = now() WHERE id = world_default_org()");
    EXPECT_EQ(role(), "write");
    exec("UPDATE org_members SET role = 'guest' WHERE org_id = world_default_org() AND user_id = $1::uuid", p);
    EXPECT_EQ(role(), std::nullopt);
    auto paused = agent("fill-paused", p, kDefaultOrg);
    EXPECT_EQ(value<std::string>("SELECT paused_reason FROM agent_profiles WHERE id = $1::uuid", paused),
              "Organization suspended");
    auto own = id("INSERT INTO agent_profiles (slug, name, cli, model, org_id, paused_reason) "
                  "VALUES ('fill-own-pause', 'F', 'codex', 'm', world_default_org(), 'by hand') RETURNING id::text");
    EXPECT_EQ(value<std::string>("SELECT paused_reason FROM agent_profiles WHERE id = $1::uuid", own), "by hand");

    exec("UPDATE orgs SET suspended_at = NULL WHERE id = world_default_org()");
    exec("UPDATE org_members SET role = 'guest' WHERE user_id = $1::uuid", kLocalUser);
    EXPECT_EQ(value<std::string>("SELECT world_role FROM users WHERE id = $1::uuid", kLocalUser), "read")
        << "demoted owner";
}

TEST_F(CoreSchema, AgentsStayInTheirOrganisationAndBelongToMembers) {
    auto p = person("p@example.test");
    auto outsider = person("q@example.test");
    auto second = id("INSERT INTO orgs (slug, name) VALUES ('second', 'Second') RETURNING id::text");
    auto a = agent("mover", p, kDefaultOrg);

    auto moved = refused("UPDATE agent_profiles SET org_id = $1::uuid WHERE id = $2::uuid", second, a);
    EXPECT_EQ(moved.sqlstate(), "23514");
    EXPECT_EQ(moved.message(), "an agent cannot move between organizations");
    auto given = refused("UPDATE agent_profiles SET owner_user_id = $1::uuid WHERE id = $2::uuid", outsider, a);
    EXPECT_EQ(given.sqlstate(), "23514");
    EXPECT_EQ(given.message(), "the new owner is not in this organization");
    exec("UPDATE agent_profiles SET owner_user_id = NULL WHERE id = $1::uuid", a);

    // Tokens and invitations of a person without an active organisation go to the default one.
    EXPECT_EQ(id("INSERT INTO api_tokens (user_id, name, token_hash, prefix, scope) "
                 "VALUES ($1::uuid, 't', '\\x01', 'nb_', 'read') RETURNING org_id::text",
                 outsider),
              kDefaultOrg);
    EXPECT_TRUE(holds("SELECT expires_at > now() + interval '89 days' FROM api_tokens WHERE user_id = $1::uuid",
                      outsider));
    EXPECT_EQ(id("INSERT INTO world_invites (token, role, invited_by) VALUES ('inv', 'member', $1::uuid) "
                 "RETURNING org_id::text",
                 outsider),
              kDefaultOrg);

    // Two memberships cannot name the same main agent.
    exec("INSERT INTO org_members (org_id, user_id, role) VALUES (world_default_org(), $1::uuid, 'member')", p);
    exec("INSERT INTO org_members (org_id, user_id, role) VALUES (world_default_org(), $1::uuid, 'member')", outsider);
    exec("UPDATE org_members SET main_agent_id = $1::uuid WHERE user_id = $2::uuid", a, p);
    EXPECT_EQ(refused("UPDATE org_members SET main_agent_id = $1::uuid WHERE user_id = $2::uuid", a, outsider)
                  .sqlstate(),
              "23505");
}

TEST_F(CoreSchema, HandlesClashLooselyAndAliasesGiveWay) {
    EXPECT_TRUE(holds("SELECT world_handle_key('Ada-Bot') = 'adabot' AND world_handle_key('ada_bot') = 'adabot' "
                      "AND world_handle_key('ADABOT') = 'adabot' AND world_handle_key('Adé') = 'ad'"));

    auto ada = agent("Ada");
    auto loose = refused("INSERT INTO agent_profiles (slug, name, cli, model) VALUES ('ada', 'Ada 2', 'codex', 'm')");
    EXPECT_EQ(loose.sqlstate(), "23505");
    EXPECT_EQ(loose.message(), "@ada is taken");
    auto exact = refused("INSERT INTO agent_profiles (slug, name, cli, model) VALUES ('Ada', 'Ada 3', 'codex', 'm')");
    EXPECT_EQ(exact.sqlstate(), "23505");
    EXPECT_NE(exact.message().find("agent_profiles_slug_key"), std::string::npos) << exact.message();

    // An agent's own alias does not stand in its way.
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('a-d-a', $1::uuid)", ada);
    EXPECT_TRUE(holds("SELECT EXISTS (SELECT 1 FROM agent_slug_aliases WHERE slug = 'a-d-a')"));
    exec("UPDATE agent_profiles SET slug = 'ada' WHERE id = $1::uuid", ada);

    // An alias that clashes with another agent's handle is dropped; a handle that clashes with
    // another agent's alias is refused.
    auto bot = agent("ada1");
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('ada-1', $1::uuid)", ada);
    EXPECT_FALSE(holds("SELECT EXISTS (SELECT 1 FROM agent_slug_aliases WHERE slug = 'ada-1')"));
    EXPECT_EQ(refused("UPDATE agent_profiles SET slug = 'A.D.A' WHERE id = $1::uuid", bot).sqlstate(), "23505");

    // Handles of punctuation only share the empty key.
    agent("---");
    EXPECT_EQ(refused("INSERT INTO agent_profiles (slug, name, cli, model) VALUES ('...', 'P', 'codex', 'm')")
                  .sqlstate(),
              "23505");

    exec("INSERT INTO agent_voice_greetings (agent_id, voice, phrase, audio) VALUES ($1::uuid, 'v', 'hi', '\\x00')",
         ada);
    exec("DELETE FROM agent_profiles WHERE id = $1::uuid", ada);
    EXPECT_FALSE(holds("SELECT EXISTS (SELECT 1 FROM agent_slug_aliases WHERE agent_id = $1::uuid) "
                       "OR EXISTS (SELECT 1 FROM agent_voice_greetings WHERE agent_id = $1::uuid)",
                       ada));
}

TEST_F(CoreSchema, SessionsGetTheirWorkspaceAndTitle) {
    auto ag = text(make_.agent({.name = "Tess", .slug = "titler"}));
    auto roof = quest(kLocalUser, "Fix the roof");
    auto paint = quest(kLocalUser, "Paint");
    auto session = [&](const std::string& role, std::optional<std::string> question) {
        return id("INSERT INTO agent_sessions (agent_id, role, backend, model, asked_by) "
                  "VALUES ($1::uuid, $2, 'codex', 'm', "
                  "CASE WHEN $3::text IS NULL THEN NULL ELSE jsonb_build_object('question', $3::text) END) "
                  "RETURNING id::text",
                  ag, role, question);
    };
    auto title = [&](const std::string& s) {
        return value<std::optional<std::string>>("SELECT title FROM agent_sessions WHERE id = $1::uuid", s);
    };

    auto main = id("INSERT INTO agent_sessions (agent_id, role, backend, model, working_dir) "
                   "VALUES ($1::uuid, 'main', 'codex', 'm', '   ') RETURNING id::text",
                   ag);
    EXPECT_EQ(value<std::string>("SELECT working_dir FROM agent_sessions WHERE id = $1::uuid", main), "agents/" + ag);
    EXPECT_EQ(title(main), "Tess main");

    struct Aside {
        std::string question;
        std::string title;
    };
    std::vector<Aside> asides = {
        {std::string(30, 'x') + "\n\t " + std::string(30, 'y'),
         std::string(30, 'x') + " " + std::string(26, 'y') + "..."},
        {std::string(60, 'z'), std::string(60, 'z')},
        {"   ", "Aside"},
    };
    for (const auto& a : asides) EXPECT_EQ(title(session("aside", a.question)), a.title) << a.question;

    // A review's title follows its quest until somebody names it; clearing the name recomputes.
    auto review = session("review", std::nullopt);
    EXPECT_EQ(title(review), "Review");
    exec("UPDATE agent_sessions SET task_id = $1::uuid WHERE id = $2::uuid", roof, review);
    EXPECT_EQ(title(review), "Review: Fix the roof");
    exec("UPDATE agent_sessions SET task_id = $1::uuid, title = 'Mine' WHERE id = $2::uuid", paint, review);
    EXPECT_EQ(title(review), "Mine");
    exec("UPDATE agent_sessions SET title = NULL WHERE id = $1::uuid", review);
    EXPECT_EQ(title(review), "Review: Paint");
}

TEST_F(CoreSchema, RunsTakeTheQuestsTimeLimitAndNoteTheConversationTheyResume) {
    auto ag = agent("runner-agent");
    auto limited = id("INSERT INTO agent_tasks (user_id, title, time_limit_secs) "
                      "VALUES ($1::uuid, 'Fix the roof', 900) RETURNING id::text",
                      kLocalUser);
    auto s = id("INSERT INTO agent_sessions (agent_id, role, backend, model, task_id, cli_session_id) "
                "VALUES ($1::uuid, 'task', 'codex', 'm', $2::uuid, 'cli-task') RETURNING id::text",
                ag, limited);
    auto run = [&](const std::string& session, const std::string& kind, const std::string& status,
                   std::optional<std::int32_t> timeout) {
        return id("INSERT INTO session_runs (session_id, agent_id, kind, prompt, status, timeout_secs) "
                  "VALUES ($1::uuid, $2::uuid, $3, 'p', $4, COALESCE($5, 3600)) RETURNING id::text",
                  session, ag, kind, status, timeout);
    };
    auto column = [&](const std::string& col, const std::string& r) {
        return value<std::optional<std::string>>("SELECT " + col + "::text FROM session_runs WHERE id = $1::uuid", r);
    };

    // Work runs take the quest's limit through their session; a turn keeps its own.
    EXPECT_EQ(column("timeout_secs", run(s, "task", "queued", 3600)), "900");
    EXPECT_EQ(column("timeout_secs", run(s, "followup", "queued", 3600)), "900");
    EXPECT_EQ(column("timeout_secs", run(s, "turn", "queued", std::nullopt)), "3600");

    // The conversation is noted when the run starts running, once.
    auto started = run(s, "task", "running", std::nullopt);
    EXPECT_EQ(column("resumed_cli_id", started), "cli-task");
    exec("UPDATE agent_sessions SET cli_session_id = 'cli-other' WHERE id = $1::uuid", s);
    exec("UPDATE session_runs SET status = 'running' WHERE id = $1::uuid", started);
    EXPECT_EQ(column("resumed_cli_id", started), "cli-task");
    auto queued = run(s, "task", "queued", std::nullopt);
    EXPECT_EQ(column("resumed_cli_id", queued), std::nullopt);
    exec("UPDATE session_runs SET status = 'running' WHERE id = $1::uuid", queued);
    EXPECT_EQ(column("resumed_cli_id", queued), "cli-other");

    // A quick chat without its own conversation continues its parent's; one open per thread.
    auto quick = id("INSERT INTO agent_sessions (agent_id, role, backend, model, parent_session_id, asked_by) "
                    "VALUES ($1::uuid, 'quick', 'codex', 'm', $2::uuid, '{\"thread_root\": \"m1\"}') "
                    "RETURNING id::text",
                    ag, s);
    EXPECT_EQ(column("resumed_cli_id", run(quick, "quick", "running", std::nullopt)), "cli-other");
    EXPECT_EQ(refused("INSERT INTO agent_sessions (agent_id, role, backend, model, asked_by) "
                      "VALUES ($1::uuid, 'quick', 'codex', 'm', '{\"thread_root\": \"m1\"}')",
                      ag)
                  .sqlstate(),
              "23505");

    exec("INSERT INTO session_run_events (run_id, kind, tool, body) VALUES ($1::uuid, 'tool_timing', 'bash', '12')",
         queued);

    // Deleting the quest keeps its session, without a quest.
    exec("DELETE FROM agent_tasks WHERE id = $1::uuid", limited);
    EXPECT_TRUE(holds("SELECT task_id IS NULL FROM agent_sessions WHERE id = $1::uuid", s));
}

TEST_F(CoreSchema, QuestsAreNumberedPerPersonAndStampedAndChecked) {
    auto p = person("numbers@example.test");
    auto other = person("other@example.test");
    auto number = [&](const std::string& q) {
        return value<std::int32_t>("SELECT task_number FROM agent_tasks WHERE id = $1::uuid", q);
    };
    EXPECT_EQ(number(id("INSERT INTO agent_tasks (user_id, title, task_number) VALUES ($1::uuid, 'one', 41) "
                        "RETURNING id::text",
                        p)),
              1)
        << "a given number is replaced";
    EXPECT_EQ(number(quest(p, "two")), 2);
    exec("INSERT INTO agent_tasks (user_id, title) SELECT $1::uuid, 'bulk ' || g FROM generate_series(1, 3) g", p);
    EXPECT_EQ(value<std::string>("SELECT array_agg(task_number ORDER BY task_number)::text FROM agent_tasks "
                                 "WHERE user_id = $1::uuid",
                                 p),
              "{1,2,3,4,5}");
    auto t = quest(other, "x");
    EXPECT_EQ(number(t), 1) << "numbers are per person";
    EXPECT_EQ(id("SELECT org_id::text FROM agent_tasks WHERE id = $1::uuid", t), kDefaultOrg);

    exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", t);
    EXPECT_TRUE(
        holds("SELECT started_at IS NOT NULL AND completed_at IS NULL FROM agent_tasks WHERE id = $1::uuid", t));
    exec("UPDATE agent_tasks SET status = 'done' WHERE id = $1::uuid", t);
    EXPECT_TRUE(holds("SELECT completed_at IS NOT NULL FROM agent_tasks WHERE id = $1::uuid", t));
    exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", t);
    EXPECT_TRUE(holds("SELECT completed_at IS NULL FROM agent_tasks WHERE id = $1::uuid", t)) << "reopened";

    for (const char* columns : {"plan_first, attempts) VALUES ($1::uuid, 'bad', true, 2)",
                                "pace, plan_first) VALUES ($1::uuid, 'bad', 'quick', true)",
                                "crew_variants) VALUES ($1::uuid, 'bad', '[1,2,3,4,5]')",
                                "time_limit_secs) VALUES ($1::uuid, 'bad', 299)"}) {
        EXPECT_EQ(refused(std::string("INSERT INTO agent_tasks (user_id, title, ") + columns, p).sqlstate(), "23514")
            << columns;
    }
}

TEST_F(CoreSchema, ParentsCloseWithTheirPartsAndDeletesCascade) {
    auto p = person("parts@example.test");
    auto other = person("other@example.test");
    auto parent = quest(p, "parent");
    auto part = [&](const std::string& title) {
        return id("INSERT INTO agent_tasks (user_id, title, parent_task_id) VALUES ($1::uuid, $2, $3::uuid) "
                  "RETURNING id::text",
                  p, title, parent);
    };
    auto a = part("a"), b = part("b"), c = part("c");
    auto status = [&](const std::string& q) {
        return value<std::string>("SELECT status FROM agent_tasks WHERE id = $1::uuid", q);
    };
    exec("UPDATE agent_tasks SET status = 'cancelled' WHERE id = $1::uuid", a);
    exec("UPDATE agent_tasks SET status = 'done' WHERE id = $1::uuid", b);
    EXPECT_EQ(status(parent), "todo") << "a part is still open";
    exec("UPDATE agent_tasks SET status = 'done', error_message = 'x' WHERE id = $1::uuid", c);
    EXPECT_EQ(status(parent), "done");
    EXPECT_TRUE(holds("SELECT completed_at IS NOT NULL FROM agent_tasks WHERE id = $1::uuid", parent));
    exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", parent);
    exec("UPDATE agent_tasks SET title = 'c again' WHERE id = $1::uuid", c);
    EXPECT_EQ(status(parent), "done") << "closed again on the next update of a finished part";

    exec("INSERT INTO agent_logs (task_id, phase, message, log_type) VALUES ($1::uuid, 'work', 'w', 'warning')", a);
    exec("INSERT INTO quest_room_members (quest_id, member_kind, member_id) VALUES ($1::uuid, 'person', $2::uuid)",
         parent, p);
    exec("DELETE FROM agent_tasks WHERE id = $1::uuid", parent);
    EXPECT_FALSE(holds("SELECT EXISTS (SELECT 1 FROM agent_tasks WHERE id IN ($1::uuid, $2::uuid, $3::uuid)) "
                       "OR EXISTS (SELECT 1 FROM agent_logs WHERE task_id = $1::uuid)",
                       a, b, c));

    exec("INSERT INTO world_trusted (owner_user_id, user_id) VALUES ($1::uuid, $2::uuid), ($2::uuid, $1::uuid)", p,
         other);
    EXPECT_EQ(refused("INSERT INTO world_trusted (owner_user_id, user_id) VALUES ($1::uuid, $1::uuid)", other)
                  .sqlstate(),
              "23514");
    exec("INSERT INTO user_avatars (user_id, mime, bytes) VALUES ($1::uuid, 'image/png', '\\x00')", p);
    quest(p, "left behind");
    exec("DELETE FROM users WHERE id = $1::uuid", p);
    EXPECT_FALSE(holds("SELECT EXISTS (SELECT 1 FROM world_trusted WHERE $1::uuid IN (owner_user_id, user_id)) "
                       "OR EXISTS (SELECT 1 FROM agent_tasks WHERE user_id = $1::uuid) "
                       "OR EXISTS (SELECT 1 FROM user_avatars WHERE user_id = $1::uuid)",
                       p));
}

// Two connections insert a quest for one person at once: the second waits for the first to
// commit and takes the next number instead of failing on the unique index.
TEST(CoreSchemaConcurrency, QuestsCreatedTogetherGetDistinctNumbers) {
    auto url = nubo::testing::another_database();
    auto first = nubo::testing::open_conn(url);
    auto second = nubo::testing::open_conn(url);
    auto watcher = nubo::testing::open_conn(url);
    auto p = first.query_scalar<std::string>("INSERT INTO users (email) VALUES ('two@example.test') RETURNING id::text")
                 .value();
    auto second_pid = second.query_scalar<std::int32_t>("SELECT pg_backend_pid()").value();
    const std::string insert = "INSERT INTO agent_tasks (user_id, title) VALUES ($1::uuid, $2) RETURNING task_number";

    ASSERT_TRUE(first.exec_script("BEGIN"));
    auto n1 = first.query_scalar<std::int32_t>(insert, p, "first");
    ASSERT_TRUE(n1) << n1.error().what();

    std::atomic<bool> done{false};
    nubo::Result<std::int32_t> n2 = nubo::fail("not run");
    std::thread other([&] {
        n2 = second.query_scalar<std::int32_t>(insert, p, "second");
        done = true;
    });
    // The second insert must be under way while the first is still open: wait until it is
    // blocked behind the first (or, if nothing serialises them, has already finished).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        auto blocked = watcher.query_scalar<bool>("SELECT cardinality(pg_blocking_pids($1)) > 0", second_pid);
        if (blocked && *blocked) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(first.exec_script("COMMIT"));
    other.join();

    EXPECT_EQ(*n1, 1);
    ASSERT_TRUE(n2) << n2.error().what();
    EXPECT_EQ(*n2, 2);
}

}  // namespace
