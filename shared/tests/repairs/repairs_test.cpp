// The one-time repairs of start-up against a real database: re-sealing values that only an earlier
// key opens, giving webhook feeds their missing secrets, and requeueing device runs that failed on
// a full disk before they did any work.
#include "shared/src/repairs/repairs.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/feed_auth/secret.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::repairs {
namespace {

using core::db::Conn;
using environment::Key;
using events::Json;
using nubo::testing::run_task;
using nubo::testing::secrets_key;

class Repairs : public ::testing::Test {
protected:
    void SetUp() override { nubo::testing::use_test_secrets_keys(); }

    template <class... A>
    void exec(const std::string& sql, const A&... args) {
        auto r = db_.exec(sql, args...);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }
    template <class T, class... A>
    T value(const std::string& sql, const A&... args) {
        auto r = db_.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(sql + ": " + r.error().what());
        return std::move(*r);
    }
    template <class... A>
    Uuid id(const std::string& sql, const A&... args) {
        return value<Uuid>(sql, args...);
    }

    Uuid person() { return make_.person(); }
    Uuid agent(const Uuid& owner) { return make_.agent({.owner = owner}); }

    KeyRotation rotate() { return run_task(rotate_environment_key(store_)).value(); }
    std::uint64_t give_secrets() { return run_task(ensure_feed_secrets(store_)).value(); }
    Result<std::uint64_t> resume() { return run_task(store_.transact(resume_disk_stranded_in)); }

    // A database of its own per test: the repairs look at every row.
    std::string url_ = nubo::testing::another_database();
    Conn db_ = nubo::testing::open_conn(url_);
    nubo::testing::Factory make_{db_};
    world::WorldStore store_{nubo::testing::open_pool(url_)};
};

TEST_F(Repairs, ValuesThatOnlyAnEarlierKeyOpensAreSealedAgainUnderTheCurrentOne) {
    const Key current = secrets_key(nubo::testing::kCurrentSecretsKey);
    const Key previous = secrets_key(nubo::testing::kPreviousSecretsKey);
    const Key stranger = secrets_key(nubo::testing::kStrangerSecretsKey);
    auto seal = [](const Key& key, const Uuid& owner, const std::string& name) {
        return environment::encrypt(key, owner, name, std::string_view("value of " + name)).value();
    };

    auto ann = person();
    auto other_org = make_.org();
    auto feed = id("INSERT INTO agent_feeds (agent_id, kind, name, token) VALUES ($1, 'webhook', 'hook', 't') "
                   "RETURNING id",
                   agent(ann));
    auto personal = [&](const std::string& name, const environment::Sealed& s) {
        exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce) VALUES ($1, $2, $3, $4)", ann,
             name, s.ciphertext, s.nonce);
    };
    auto shared = [&](const Uuid& org, const std::string& name, const environment::Sealed& s) {
        exec("INSERT INTO world_shared_environment (org_id, name, ciphertext, nonce) VALUES ($1, $2, $3, $4)", org,
             name, s.ciphertext, s.nonce);
    };
    const Uuid default_org = core::parse_uuid("00000000-0000-0000-0000-000000000001").value();

    personal("OLD", seal(previous, ann, "OLD"));
    personal("NEW", seal(current, ann, "NEW"));
    personal("LOST", seal(stranger, ann, "LOST"));
    auto variant = seal(previous, ann, "OLD@work");
    exec("INSERT INTO world_environment_variants (owner_user_id, name, environment, ciphertext, nonce) "
         "VALUES ($1, 'OLD', 'work', $2, $3)",
         ann, variant.ciphertext, variant.nonce);
    // The default organisation's shared keys are sealed for the nil id, other organisations' for
    // their own id.
    shared(default_org, "SHARED", seal(previous, core::nil_uuid(), "SHARED"));
    shared(default_org, "MISSEALED", seal(previous, default_org, "MISSEALED"));
    shared(other_org, "SHARED", seal(previous, other_org, "SHARED"));
    auto secret = seal(previous, feed, std::string(feed_auth::kSecretName));
    exec("UPDATE agent_feeds SET secret_ciphertext = $1, secret_nonce = $2 WHERE id = $3", secret.ciphertext,
         secret.nonce, feed);

    auto first = rotate();
    EXPECT_EQ(first.rotated, 5u);
    EXPECT_EQ(first.current, 1u);
    EXPECT_EQ(first.unreadable, 2u);

    // Rewritten values open with the current key as what they were, under a new nonce.
    auto opened = [&](const std::string& sql, const Uuid& owner, const std::string& name) {
        auto row = db_.query_one(sql).value();
        auto o = environment::open_with_keys(current, {}, owner, name, row.get<std::vector<std::uint8_t>>(0),
                                             row.get<std::vector<std::uint8_t>>(1));
        return o ? std::string(o->value.begin(), o->value.end()) : std::string("unreadable");
    };
    EXPECT_EQ(opened("SELECT ciphertext, nonce FROM world_environment WHERE name = 'OLD'", ann, "OLD"), "value of OLD");
    EXPECT_EQ(opened("SELECT ciphertext, nonce FROM world_environment_variants", ann, "OLD@work"),
              "value of OLD@work");
    EXPECT_EQ(opened("SELECT ciphertext, nonce FROM world_shared_environment WHERE name = 'SHARED' "
                     "AND org_id = world_default_org()",
                     core::nil_uuid(), "SHARED"),
              "value of SHARED");
    EXPECT_EQ(opened("SELECT ciphertext, nonce FROM world_shared_environment WHERE org_id <> world_default_org()",
                     other_org, "SHARED"),
              "value of SHARED");
    EXPECT_EQ(opened("SELECT secret_ciphertext, secret_nonce FROM agent_feeds", feed, "feed-webhook-secret"),
              "value of feed-webhook-secret");
    EXPECT_EQ(opened("SELECT ciphertext, nonce FROM world_environment WHERE name = 'LOST'", ann, "LOST"),
              "unreadable")
        << "a value no key opens is left as it was";

    auto again = rotate();
    EXPECT_EQ(again.rotated, 0u);
    EXPECT_EQ(again.current, 6u);
    EXPECT_EQ(again.unreadable, 2u);
}

TEST_F(Repairs, WebhookFeedsWithoutASecretGetASealedOne) {
    auto owner = person();
    auto ag = agent(owner);
    auto bare = id("INSERT INTO agent_feeds (agent_id, kind, name, token) VALUES ($1, 'webhook', 'bare', 'b') "
                   "RETURNING id",
                   ag);
    auto kept_secret = feed_auth::seal_new_secret(ag).value();
    auto kept = id("INSERT INTO agent_feeds (agent_id, kind, name, token, secret_ciphertext, secret_nonce) "
                   "VALUES ($1, 'webhook', 'kept', 'k', $2, $3) RETURNING id",
                   ag, kept_secret.ciphertext, kept_secret.nonce);
    exec("INSERT INTO agent_feeds (agent_id, kind, name, url) VALUES ($1, 'rss', 'news', 'https://example.com')", ag);
    exec("UPDATE agent_feeds SET secret_shown_at = now() WHERE id = $1", bare);

    EXPECT_EQ(give_secrets(), 1u);
    auto row = db_.query_one("SELECT secret_ciphertext, secret_nonce, secret_set_at IS NOT NULL AS set, "
                             "secret_shown_at IS NULL AS unshown FROM agent_feeds WHERE id = $1",
                             bare)
                   .value();
    EXPECT_TRUE(row.get<bool>("set"));
    EXPECT_TRUE(row.get<bool>("unshown"));
    auto secret = environment::open(bare, feed_auth::kSecretName, row.get<std::vector<std::uint8_t>>("secret_ciphertext"),
                                    row.get<std::vector<std::uint8_t>>("secret_nonce"))
                      .value();
    const std::string plain(secret.begin(), secret.end());
    EXPECT_EQ(plain.size(), 69u);
    EXPECT_EQ(plain.substr(0, 5), "nbwh_");
    EXPECT_EQ(value<std::vector<std::uint8_t>>("SELECT secret_ciphertext FROM agent_feeds WHERE id = $1", kept),
              kept_secret.ciphertext);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_feeds WHERE kind = 'rss' AND secret_ciphertext IS NULL"),
              1);

    EXPECT_EQ(give_secrets(), 0u);
}

// One device run that failed on a full disk, with its agent, device, quest and sessions; each case
// changes one thing.
struct Stranded {
    Uuid agent;
    Uuid quest;
    Uuid parent;
    Uuid session;
    Uuid run;
};

class DiskRepair : public Repairs {
protected:
    Stranded stranded(const std::function<void(Stranded&)>& change = {}, bool on_device = true,
                      const std::string& session_role = "task") {
        Stranded s;
        auto owner = person();
        s.agent = agent(owner);
        if (on_device) exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", make_.device(owner), s.agent);
        s.quest = make_.quest(owner, {.title = "build", .agent = s.agent});
        exec("UPDATE agent_tasks SET status = 'failed', error_message = 'No space left on device' WHERE id = $1",
             s.quest);
        s.parent = make_.session(s.agent, {.role = "task", .status = "failed", .quest = s.quest});
        s.session =
            make_.session(s.agent, {.role = session_role, .status = "failed", .parent = s.parent, .quest = s.quest});
        s.run = make_.run(s.session, s.agent, {.kind = "task", .status = "failed", .quest = s.quest});
        exec("UPDATE session_runs SET error = 'disk full', cause = 'disk', "
             "diagnosis = '{\"failure\": \"disk_full\", \"stage\": \"start\", \"turns\": 0}', "
             "started_at = now() - interval '2 hours', finished_at = now() - interval '1 hour' WHERE id = $1",
             s.run);
        exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'text', 'Session started: abc'), "
             "($1, 'error', 'No space left on device')",
             s.run);
        if (change) change(s);
        return s;
    }

    std::string status_of(const std::string& table, const Uuid& row) {
        return value<std::string>("SELECT status FROM " + table + " WHERE id = $1", row);
    }
};

TEST_F(DiskRepair, OnlyRunsThatDidNoWorkBeforeTheDiskFilledAreRequeued) {
    struct Case {
        std::string name;
        bool requeued;
        Stranded s;
    };
    std::vector<Case> cases;
    cases.push_back({"stranded", true, stranded()});
    cases.push_back({"turns absent", true, stranded([&](Stranded& s) {
                         exec("UPDATE session_runs SET diagnosis = diagnosis - 'turns' WHERE id = $1", s.run);
                     })});
    cases.push_back({"it had turns", false, stranded([&](Stranded& s) {
                         exec("UPDATE session_runs SET diagnosis = diagnosis || '{\"turns\": 2}' WHERE id = $1",
                              s.run);
                     })});
    cases.push_back({"it wrote text", false, stranded([&](Stranded& s) {
                         exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'tool', 'ls')", s.run);
                     })});
    cases.push_back({"another failure", false, stranded([&](Stranded& s) {
                         exec("UPDATE session_runs SET diagnosis = diagnosis || '{\"failure\": \"auth\"}' "
                              "WHERE id = $1",
                              s.run);
                     })});
    cases.push_back({"four days ago", false, stranded([&](Stranded& s) {
                         exec("UPDATE session_runs SET finished_at = now() - interval '4 days' WHERE id = $1", s.run);
                     })});
    cases.push_back({"agent paused", false, stranded([&](Stranded& s) {
                         exec("UPDATE agent_profiles SET paused_reason = 'Resting' WHERE id = $1", s.agent);
                     })});
    cases.push_back({"quest already has a queued run", false, stranded([&](Stranded& s) {
                         make_.run(s.parent, s.agent, {.kind = "followup", .quest = s.quest});
                     })});
    cases.push_back({"a later run in its session", false, stranded([&](Stranded& s) {
                         auto later = make_.run(s.session, s.agent, {.kind = "followup", .status = "cancelled"});
                         exec("UPDATE session_runs SET created_at = now() + interval '1 second' WHERE id = $1",
                              later);
                     })});
    cases.push_back({"quest no longer failed", false, stranded([&](Stranded& s) {
                         exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1", s.quest);
                     })});
    cases.push_back({"not on a device", false, stranded({}, false)});

    EXPECT_EQ(resume().value(), 2u);
    for (const auto& k : cases) {
        EXPECT_EQ(status_of("session_runs", k.s.run), k.requeued ? "queued" : "failed") << k.name;
    }

    const auto& s = cases[0].s;
    auto row = db_.query_one("SELECT waiting_for, error IS NULL AND cause IS NULL AND diagnosis IS NULL "
                             "AND finished_at IS NULL AND started_at IS NULL AS cleared FROM session_runs WHERE id = $1",
                             s.run)
                   .value();
    EXPECT_EQ(row.get<std::string>("waiting_for"), "disk");
    EXPECT_TRUE(row.get<bool>("cleared"));
    EXPECT_EQ(status_of("agent_tasks", s.quest), "in_progress");
    EXPECT_FALSE(value<std::optional<std::string>>("SELECT error_message FROM agent_tasks WHERE id = $1", s.quest));
    EXPECT_EQ(status_of("agent_sessions", s.session), "active");
    EXPECT_EQ(status_of("agent_sessions", s.parent), "active");

    auto event = db_.query_one("SELECT agent_id, session_id, run_id, task_id, payload FROM world_events "
                               "WHERE type = 'run.waiting' AND run_id = $1",
                               s.run)
                     .value();
    EXPECT_EQ(event.get<Uuid>("agent_id"), s.agent);
    EXPECT_EQ(event.get<Uuid>("session_id"), s.session);
    EXPECT_EQ(event.get<Uuid>("task_id"), s.quest);
    EXPECT_EQ(event.get<Json>("payload"), (Json{{"waiting", true},
                                                {"reason", "disk"},
                                                {"run_kind", "task"},
                                                {"task_id", core::to_string(s.quest)},
                                                {"quiet", true}}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq "
                                  "WHERE e.type = 'run.waiting'"),
              0)
        << "no inbox item";

    EXPECT_EQ(resume().value(), 0u) << "a requeued run no longer qualifies";
}

TEST_F(DiskRepair, OnlyFailedTaskAndReviewSessionsWithoutAnAttemptAreReactivated) {
    auto review = stranded({}, true, "review");
    auto attempt = stranded([&](Stranded& s) {
        exec("UPDATE agent_sessions SET attempt = 1, attempt_state = 'failed' WHERE id = $1", s.session);
    });
    auto under_main = stranded([&](Stranded& s) {
        exec("UPDATE agent_sessions SET role = 'main', status = 'failed' WHERE id = $1", s.parent);
    });
    EXPECT_EQ(resume().value(), 3u);
    EXPECT_EQ(status_of("agent_sessions", review.session), "active");
    EXPECT_EQ(status_of("agent_sessions", review.parent), "active");
    EXPECT_EQ(status_of("agent_sessions", attempt.session), "failed");
    EXPECT_EQ(status_of("agent_sessions", attempt.parent), "active");
    EXPECT_EQ(status_of("agent_sessions", under_main.session), "active");
    EXPECT_EQ(status_of("agent_sessions", under_main.parent), "failed") << "a main session is left as it is";
}

TEST_F(DiskRepair, AFailureKeepsNothingOfTheRepair) {
    auto first = stranded();
    auto second = stranded();
    auto third = stranded();
    // A session that cannot be reactivated makes the repair fail halfway.
    exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "RAISE EXCEPTION 'refused'; END; $$");
    exec("CREATE TRIGGER test_refuse BEFORE UPDATE OF status ON agent_sessions FOR EACH ROW "
         "WHEN (NEW.id = '" + core::to_string(third.session) + "'::uuid) EXECUTE FUNCTION test_refuse()");

    auto failed = resume();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().what().find("refused"), std::string::npos);
    for (const auto* s : {&first, &second, &third}) {
        EXPECT_EQ(status_of("session_runs", s->run), "failed");
        EXPECT_EQ(status_of("agent_tasks", s->quest), "failed");
    }
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.waiting'"), 0);
}

}  // namespace
}  // namespace nubo::repairs
