// The task database over a real database: status moves, pull requests, creation and field updates.
#include "shared/src/quests/task_db.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/notifications.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using nlohmann::json;
using nubo::testing::run_task;

class TaskDb : public ::testing::Test {
protected:
    TaskDb() : conninfo_(nubo::testing::fresh_database()), c_(nubo::testing::open_conn(conninfo_)),
               db_(nubo::testing::open_pool(conninfo_)), make_(c_) {}

    Uuid quest(const Uuid& owner, const std::string& status = "todo") {
        return make_.quest(owner, {.status = status});
    }
    std::string column(const Uuid& id, const std::string& expr) {
        return c_.query_scalar<std::string>("SELECT COALESCE((" + expr + ")::text, '-') FROM agent_tasks WHERE id = $1",
                                            id)
            .value();
    }
    UpdateOutcome update(const Uuid& id, const Uuid& user, const json& updates,
                         TimeLimitChange limit = TimeLimitChange::keep(),
                         std::optional<ValidChoice> choice = std::nullopt) {
        auto r = run_task(db_.update_task_with_settings(id, user, updates, limit, std::move(choice)));
        if (!r) throw std::runtime_error(r.error().what());
        return *r;
    }

    std::string conninfo_;
    core::db::Conn c_;
    Database db_;
    nubo::testing::Factory make_;
};

TEST_F(TaskDb, StatusRulesAndClosingSettlesOpenQuestions) {
    auto owner = make_.person();
    auto cancelled = quest(owner, "cancelled");
    EXPECT_FALSE(run_task(db_.update_status(cancelled, "todo")).value());
    EXPECT_EQ(column(cancelled, "status"), "cancelled");
    auto done = quest(owner, "done");
    EXPECT_FALSE(run_task(db_.update_status(done, "in_progress")).value());
    EXPECT_TRUE(run_task(db_.update_status(done, "done")).value());
    EXPECT_FALSE(run_task(db_.update_status(core::new_uuid(), "done")).value());

    // An agent waiting on a clarification card of the quest it works.
    auto agent = make_.agent({.owner = owner});
    auto working = quest(owner, "in_progress");
    auto session = make_.session(agent, {.role = "task", .quest = working});
    ASSERT_TRUE(c_.exec("UPDATE agent_sessions SET plan_state = 'clarifying' WHERE id = $1", session));
    ASSERT_TRUE(c_.exec("UPDATE agent_profiles SET status = 'waiting' WHERE id = $1", agent));
    auto card = c_.query_scalar<Uuid>(
        "INSERT INTO agent_messages (agent_id, author_kind, body, meta) VALUES ($1, 'agent', 'Which db?', "
        "jsonb_build_object('clarification', jsonb_build_object('task_id', $2::text, 'session_id', $3::text))) "
        "RETURNING id",
        agent, working, session);
    ASSERT_TRUE(card);
    EXPECT_TRUE(run_task(db_.update_status(working, "failed")).value());
    auto answers = "SELECT string_agg(body, ',') FROM agent_messages WHERE meta->>'answers' = $1::text";
    EXPECT_EQ(c_.query_scalar<std::string>(answers, *card).value(), "Quest failed");
    EXPECT_EQ(c_.query_scalar<std::string>("SELECT COALESCE(plan_state, '-') FROM agent_sessions WHERE id = $1", session)
                  .value(),
              "-");
    EXPECT_EQ(c_.query_scalar<std::string>("SELECT status FROM agent_profiles WHERE id = $1", agent).value(), "idle");
    // Failing again writes the status but settles nothing twice.
    EXPECT_TRUE(run_task(db_.update_status(working, "failed")).value());
    EXPECT_EQ(c_.query_scalar<std::string>(answers, *card).value(), "Quest failed");
}

TEST_F(TaskDb, PullRequestsAreTakenOnceAndArmMergeMilestones) {
    auto owner = make_.person();
    auto set_pr = [&](const Uuid& id, const std::string& url, std::int32_t number, bool to_review) {
        return c_.transaction([&](core::db::Tx& tx) { return set_pr_in(tx, id, url, number, to_review); }).value();
    };
    auto id = quest(owner, "in_progress");
    ASSERT_TRUE(c_.exec("INSERT INTO task_milestones (task_id, title, kind, position) VALUES ($1, 'merged', 'merge', 1000)",
                        id));
    EXPECT_TRUE(set_pr(id, "https://github.com/Acme/Tool/pull/7", 7, true));
    EXPECT_EQ(column(id, "status"), "review");
    EXPECT_EQ(c_.query_scalar<std::string>("SELECT status || '/' || detail FROM task_milestones WHERE task_id = $1", id)
                  .value(),
              "active/Waiting for review");
    EXPECT_TRUE(set_pr(id, "https://GITHUB.com/acme/tool/pull/7", 7, true));
    EXPECT_EQ(column(id, "pr_url"), "https://github.com/Acme/Tool/pull/7");
    EXPECT_FALSE(set_pr(id, "https://github.com/acme/tool/pull/8", 8, true));

    auto done = quest(owner, "done");
    EXPECT_TRUE(set_pr(done, "https://github.com/acme/tool/pull/9", 9, true));
    EXPECT_EQ(column(done, "status"), "done");
    EXPECT_FALSE(set_pr(quest(owner, "cancelled"), "https://github.com/acme/tool/pull/9", 9, true));
}

TEST_F(TaskDb, CreationLookupsAndLogs) {
    auto owner = make_.person();
    NewTask t{.user_id = owner, .title = "From Linear"};
    t.external_source = "linear";
    t.external_id = "ENG-1";
    auto created = run_task(db_.create_task_full(t)).value();
    EXPECT_EQ(created.kind, "code");
    EXPECT_EQ(created.output_target, "none");
    EXPECT_EQ(created.status, "todo");
    EXPECT_GT(created.position, 1.6e12F);
    auto found = run_task(db_.find_task_by_external("linear", "ENG-1")).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, created.id);
    EXPECT_FALSE(run_task(db_.find_task_by_external("linear", "ENG-2")).value());
    EXPECT_TRUE(run_task(db_.insert_log(created.id, "intake", "taken in", "info", json{{"k", 1}})));
    EXPECT_FALSE(run_task(db_.insert_log(created.id, "intake", "taken in", "shout", std::nullopt)));

    auto first = run_task(db_.first_user_id()).value();
    ASSERT_TRUE(first);
    ASSERT_TRUE(c_.exec("INSERT INTO users (id, name) VALUES ($1, 'local') ON CONFLICT DO NOTHING", core::nil_uuid()));
    EXPECT_EQ(run_task(db_.first_user_id()).value(), core::nil_uuid());
}

TEST_F(TaskDb, FieldUpdatesWriteOnlyKnownColumnsOfTheOwnersQuest) {
    auto owner = make_.person();
    auto id = quest(owner);
    auto agent = make_.agent({.owner = owner});
    EXPECT_EQ(update(id, owner, {{"nonsense", 1}}), 0U);
    EXPECT_EQ(update(id, owner, {{"title\" = 'x', \"user_id", "x"}}), 0U);
    EXPECT_EQ(update(id, owner,
                     {{"title", "New"}, {"description", ""}, {"position", 2.5}, {"assigned_agent_id", core::to_string(agent)},
                      {"orchestrator", {{"max", 2}}}}),
              1U);
    EXPECT_EQ(column(id, "title || '|' || COALESCE(description, 'null') || '|' || position || '|' || assigned_agent_id || "
                         "'|' || orchestrator"),
              "New|null|2.5|" + core::to_string(agent) + "|{\"max\": 2}");
    EXPECT_EQ(update(id, make_.person(), {{"title", "Theirs"}}), 0U);
    auto bad = run_task(db_.update_task(id, owner, {{"title", "Lost"}, {"assigned_agent_id", "nope"}}));
    EXPECT_FALSE(bad);
    EXPECT_EQ(column(id, "title"), "New");
    // A status written through the map is a plain column write.
    auto cancelled = quest(owner, "cancelled");
    EXPECT_EQ(update(cancelled, owner, {{"status", "done"}}), 1U);
    EXPECT_EQ(column(cancelled, "status"), "done");
}

TEST_F(TaskDb, ASharedWorkspaceLetsAnyCallerUpdate) {
    auto owner = make_.person();
    auto other = make_.person();
    auto id = quest(owner);
    Database shared(nubo::testing::open_pool(conninfo_), true);
    auto run = [&](const json& updates, TimeLimitChange limit) {
        return run_task(shared.update_task_with_settings(id, other, updates, limit, std::nullopt)).value();
    };
    EXPECT_EQ(run({{"title", "Ours"}}, TimeLimitChange::keep()), UpdateOutcome(1));
    EXPECT_EQ(run({{"description", "both"}}, TimeLimitChange::set(10)), UpdateOutcome(1));
    EXPECT_EQ(column(id, "title || description || time_limit_secs"), "Oursboth600");
    EXPECT_EQ(update(id, other, {{"title", "Mine"}}), UpdateOutcome(0)) << "unshared, only the owner";
}

TEST_F(TaskDb, SettingsGoInOneTransaction) {
    using E = UpdateTaskError;
    auto owner = make_.person();
    auto id = quest(owner);
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET repo = 'acme/tool' WHERE id = $1", id));
    const std::string pr = "https://github.com/acme/tool/pull/12";
    EXPECT_EQ(update(id, owner, {{"pr_url", pr}, {"pr_number", 12.0}}), UpdateOutcome(std::unexpected(E::InvalidPullRequest)));
    EXPECT_EQ(update(id, owner, {{"pr_url", pr}, {"pr_number", 0}}), UpdateOutcome(std::unexpected(E::InvalidPullRequest)));
    EXPECT_EQ(update(id, owner, {{"pr_url", pr}}), UpdateOutcome(std::unexpected(E::InvalidPullRequest)));
    EXPECT_EQ(update(id, owner, {{"pr_url", "https://github.com/other/tool/pull/12"}, {"pr_number", 12}}),
              UpdateOutcome(std::unexpected(E::InvalidPullRequest)));
    // A repository changed in the same call is checked in its new form.
    EXPECT_EQ(update(id, owner, {{"repo", "https://github.com/other/tool"},
                                 {"pr_url", "https://github.com/other/tool/pull/12"}, {"pr_number", 12}}),
              UpdateOutcome(1));
    EXPECT_EQ(update(id, owner, {{"repo", "other/tool"}, {"pr_url", "https://github.com/other/tool/pull/13"},
                                 {"pr_number", 13}, {"title", "Kept?"}}),
              UpdateOutcome(std::unexpected(E::PullRequestConflict)));
    EXPECT_EQ(column(id, "title"), "quest");
    EXPECT_EQ(text_of(E::PullRequestConflict), "pull request conflicts with the quest");

    EXPECT_EQ(update(id, owner, {}, TimeLimitChange::set(4)), UpdateOutcome(std::unexpected(E::InvalidSettings)));
    EXPECT_EQ(update(id, owner, {}, TimeLimitChange::set(1440)), UpdateOutcome(1));
    EXPECT_EQ(column(id, "time_limit_secs"), "86400");
    EXPECT_EQ(update(id, make_.person(), {}, TimeLimitChange::clear()), UpdateOutcome(0));
    EXPECT_EQ(column(id, "time_limit_secs"), "86400");

    // Options the stored quest rules out roll the whole call back.
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET plan_first = true WHERE id = $1", id));
    ValidChoice quick{.pace = "quick"};
    EXPECT_EQ(update(id, owner, {{"title", "Quick?"}}, TimeLimitChange::clear(), quick),
              UpdateOutcome(std::unexpected(E::InvalidSettings)));
    EXPECT_EQ(column(id, "title || time_limit_secs"), "quest86400");
}

TEST_F(TaskDb, QuestOptionsRefuseQuickPlansAndReleasePlanWaits) {
    auto owner = make_.person();
    auto agent = make_.agent({.owner = owner});
    auto id = quest(owner);
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET plan_first = true WHERE id = $1", id));
    auto choice = QuestChoice::from_args({{"pace", " Quick "}})->validate().value();
    auto refused = c_.transaction([&](core::db::Tx& tx) { return set_quest_options_in(tx, id, choice); });
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message(), kQuickAlone);
    EXPECT_EQ(refused->error().debug(), "InvalidQuestOptions(\"" + std::string(kQuickAlone) + "\")");
    auto missing = c_.transaction([&](core::db::Tx& tx) { return set_quest_options_in(tx, core::new_uuid(), choice); });
    EXPECT_EQ(missing.error().message(), "no such quest");
    EXPECT_TRUE(c_.transaction([&](core::db::Tx& tx) { return set_quest_options_in(tx, core::new_uuid(), ValidChoice{}); })
                    .value());

    auto wait = [&](const Uuid& quest_id) {
        return c_.query_scalar<std::int64_t>(
                     "INSERT INTO agent_inbox (agent_id, kind, payload, retry_at, error) VALUES ($1, 'message', "
                     "jsonb_build_object('clarification_waiting_for', jsonb_build_object('task_id', $2::text, "
                     "'prerequisite', 'plan')), 'infinity', 'waiting') RETURNING id",
                     agent, quest_id)
            .value();
    };
    auto item = wait(id);
    auto other = wait(quest(owner));
    ValidChoice off{.plan_first = false};
    auto heard = nubo::testing::heard(conninfo_, {"agent_inbox"}, [&]() -> core::Task<void> {
        auto pool = nubo::testing::open_pool(conninfo_);
        auto apply = [&](core::db::Tx& tx) -> Result<void> {
            auto r = NUBO_TRY(set_quest_options_in(tx, id, off));
            if (!r) return fail(r.error().message());
            return {};
        };
        EXPECT_TRUE(co_await pool.transact(apply));
    });
    EXPECT_EQ(heard, std::vector<std::string>{"agent_inbox:" + core::to_string(agent)});
    auto state = "SELECT (retry_at IS NULL)::text || '/' || (payload ? 'clarification_waiting_for')::text FROM agent_inbox "
                 "WHERE id = $1";
    EXPECT_EQ(c_.query_scalar<std::string>(state, item).value(), "true/false");
    EXPECT_EQ(c_.query_scalar<std::string>(state, other).value(), "false/true");

    // A paused agent's items are released without a wake-up.
    ASSERT_TRUE(c_.exec("UPDATE agent_profiles SET paused_reason = 'Daily budget of $1 reached' WHERE id = $1", agent));
    wait(id);
    auto quiet = nubo::testing::heard(conninfo_, {"agent_inbox"}, [&]() -> core::Task<void> {
        auto pool = nubo::testing::open_pool(conninfo_);
        auto apply = [&](core::db::Tx& tx) -> Result<void> {
            NUBO_TRY(set_quest_options_in(tx, id, off));
            return {};
        };
        EXPECT_TRUE(co_await pool.transact(apply));
    });
    EXPECT_TRUE(quiet.empty());
}

}  // namespace
}  // namespace nubo::quests
