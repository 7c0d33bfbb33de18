// The migrated schema beyond people, agents, sessions, quests and the event log: the exact list of
// tables, functions and triggers of the whole schema, and the triggers that keep keys, budgets,
// usage, devices, teams, schedules, pull requests, quest cards and reports in order. Most tests
// work in one transaction that is rolled back; those that need commits say so.
#include "core/db/listener.hpp"
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "api/tests/support/sql_db.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using nubo::Error;
using nubo::core::db::Conn;
using Json = nlohmann::json;

using Db = nubo::testing::SqlDb;
using nubo::testing::kDefaultOrg;

class RestSchema : public nubo::testing::SchemaTest {};

std::set<std::string> names(Conn& c, const std::string& sql) {
    auto rows = c.query(sql);
    if (!rows) throw std::runtime_error(rows.error().what());
    std::set<std::string> out;
    for (const auto& row : *rows) out.insert(row.get<std::string>(0));
    return out;
}

// Everything the schema Parts name. Functions carry their argument count, so that the three forms
// of world_quest_changed are each counted.
const std::set<std::string> kTables = {
    "academy_offers", "accounts", "agent_feeds", "agent_inbox", "agent_logs", "agent_mcp_servers",
    "agent_messages", "agent_omp_configs", "agent_profiles", "agent_sessions", "agent_skills",
    "agent_slug_aliases", "agent_subscriptions", "agent_tasks", "agent_team_members", "agent_teams",
    "agent_thread_reads", "agent_usage_totals", "agent_voice_greetings", "api_tokens", "challenge_attempts",
    "channel_members", "channel_message_seen", "channel_messages", "channel_reads", "channels", "email_outbox",
    "email_verifications", "github_seen", "instance_audit", "notification_reads", "org_audit", "org_members",
    "orgs", "policies", "pr_review_findings", "pr_review_logs", "pr_reviews", "quest_ci_feedback",
    "quest_room_members", "repo_profiles", "runner_leases", "runner_run_inbox", "scheduled_run_logs",
    "scheduled_runs", "schedules", "session_run_events", "session_runs", "sessions", "shell_runs",
    "slack_bot_threads", "slack_identities", "slack_link_codes", "slack_seen", "starter_team_seats",
    "starter_teams", "task_attachments", "task_milestones", "terminal_sessions", "user_avatars", "user_progress",
    "users", "verification_tokens", "world_canvas_marks", "world_cleanups", "world_command_rules",
    "world_environment", "world_environment_agents", "world_environment_choices", "world_environment_variants",
    "world_events", "world_invites", "world_items", "world_mcp_servers", "world_notifications",
    "world_practice_attempts", "world_practice_coach_prefs", "world_rate_events", "world_regions",
    "world_report_doc_updates", "world_report_docs", "world_report_members", "world_report_revisions",
    "world_reports", "world_rules", "world_runners", "world_shared_environment", "world_shared_environment_agents",
    "world_skills", "world_todos", "world_trusted", "world_uploads",
};

const std::set<std::string> kFunctions = {
    "agent_task_status_trigger/0", "assign_task_number/0", "check_parent_completion/0", "update_updated_at/0",
    "world_active_org/1", "world_add_agent_usage/3", "world_agent_alias_guard/0",
    "world_agent_device_reaches_sessions/0", "world_agent_handle_guard/0", "world_agent_over_budget/1",
    "world_agent_quest_audience_changed/0", "world_agent_reply_added/0", "world_agent_reply_removed/0",
    "world_agent_spent_today/1", "world_agent_tokens_today/1", "world_apply_task_time_limit/0",
    "world_bell_add/4", "world_bell_answered/0", "world_bell_owner/1", "world_bell_route/0",
    "world_channel_reply_added/0", "world_channel_reply_removed/0", "world_command_rule_owner/0",
    "world_default_org/0", "world_email_outbox_notify/0", "world_emit_task_deleted/2",
    "world_end_quest_schedules/0", "world_enforce_daily_budget/0", "world_enforce_org_budget/0",
    "world_environment_choice_owner/0", "world_environment_drop_agent_choices/0",
    "world_environment_revoke_agent_grants/0", "world_event_related_task_id/4", "world_fill_agent_org/0",
    "world_fill_channel_org/0", "world_fill_event_org/0", "world_fill_invite_org/0", "world_fill_item_org/0",
    "world_fill_kit_org/0", "world_fill_region_org/0", "world_fill_report_org/0", "world_fill_rule_org/0",
    "world_fill_task_org/0", "world_fill_todo_org/0", "world_fill_token_org/0", "world_fill_upload_org/0",
    "world_fire_pr_actions/0", "world_fold_unfinished_usage/0", "world_hand_device_to_sessions/1",
    "world_handle_key/1", "world_inbox_guest/0", "world_inbox_retry_delay/0", "world_keep_agent_org/0",
    "world_ladder_role/1", "world_main_session_workspace/0", "world_next_event_seq/0", "world_note_resumed_cli_id/0",
    "world_notify_event/0", "world_notify_feed/0", "world_notify_folder_free/0", "world_notify_inbox/0",
    "world_notify_item_timer/0", "world_notify_lease_free/0", "world_notify_run/0", "world_notify_runner/0",
    "world_notify_runner_assignment/0", "world_notify_runner_state/0", "world_notify_schedule/0",
    "world_notify_shell_run/0", "world_notify_terminal_session/0", "world_notify_todo_nudge/0",
    "world_only_org/0", "world_org_over_budget/1", "world_org_spent_today/1", "world_org_tokens_today/1",
    "world_part_feed/0", "world_pr_watch_key/1", "world_quest_card_scope/5", "world_quest_card_scope_for_subject/7",
    "world_quest_changed/2", "world_quest_changed/3", "world_quest_changed/4", "world_quest_event_detail_allows/2",
    "world_quest_event_detail_allows_in/3", "world_quest_event_scope_allows/2", "world_quest_event_scope_allows_in/3",
    "world_quest_milestones_changed/0", "world_quest_plan_changed/0", "world_quest_pr_replaced/0",
    "world_quest_pr_unwatch/0", "world_quest_pr_watch/0", "world_quest_scope_empty/1", "world_quest_scope_union/2",
    "world_quest_scope_without_viewer/2", "world_rate_take/5", "world_release_org_budgets/1",
    "world_reopen_quest_milestones/0", "world_report_members_leave_org/0", "world_route_subscriptions/0",
    "world_run_runner_affinity/0", "world_run_spend_grew/2", "world_runner_share_scope/0", "world_safe_uuid/1",
    "world_session_runner_affinity/0", "world_session_set_title/0", "world_session_title/4",
    "world_store_event_related_task/0", "world_sync_member_role/0", "world_task_assigned/0",
    "world_task_card_changed/0", "world_task_deleted/0", "world_team_feed/0", "world_team_member_gone/0",
    "world_tokens_text/1", "world_track_agent_usage/0", "world_uuid/1",
};

const std::set<std::string> kTriggers = {
    "agent_feeds.agent_feeds_notify",
    "agent_inbox.agent_inbox_guest",
    "agent_inbox.agent_inbox_notify",
    "agent_inbox.agent_inbox_retry_delay",
    "agent_messages.world_agent_reply_added",
    "agent_messages.world_agent_reply_removed",
    "agent_messages.world_bell_answered",
    "agent_profiles.agent_profiles_device_reaches_sessions",
    "agent_profiles.agent_profiles_notify_runner_assignment",
    "agent_profiles.agent_profiles_team_member_gone",
    "agent_profiles.world_agent_handle_insert",
    "agent_profiles.world_agent_handle_update",
    "agent_profiles.world_agent_org",
    "agent_profiles.world_agent_org_fixed",
    "agent_profiles.world_agent_quest_audience_changed",
    "agent_profiles.world_environment_agent_changed",
    "agent_profiles.world_environment_agent_choices_changed",
    "agent_sessions.agent_sessions_main_workspace",
    "agent_sessions.agent_sessions_runner_affinity",
    "agent_sessions.world_quest_plan_changed",
    "agent_sessions.world_session_title",
    "agent_slug_aliases.world_agent_alias_guard",
    "agent_tasks.agent_task_status_change",
    "agent_tasks.agent_tasks_world_assigned",
    "agent_tasks.assign_task_number_trigger",
    "agent_tasks.check_parent_completion_trigger",
    "agent_tasks.update_agent_tasks_updated_at",
    "agent_tasks.world_end_quest_schedules",
    "agent_tasks.world_quest_pr_replaced",
    "agent_tasks.world_quest_pr_watch",
    "agent_tasks.world_reopen_quest_milestones",
    "agent_tasks.world_task_card_changed",
    "agent_tasks.world_task_deleted",
    "agent_tasks.world_task_org",
    "api_tokens.world_token_org",
    "channel_messages.world_channel_reply_added",
    "channel_messages.world_channel_reply_removed",
    "channels.world_channel_org",
    "email_outbox.email_outbox_notify",
    "org_members.world_org_member_role",
    "org_members.world_report_members_leave_org",
    "repo_profiles.update_repo_profiles_updated_at",
    "runner_leases.runner_leases_free",
    "schedules.schedules_notify",
    "schedules.update_schedules_updated_at",
    "session_runs.session_runs_daily_budget",
    "session_runs.session_runs_folder_free",
    "session_runs.session_runs_notify",
    "session_runs.session_runs_notify_runner",
    "session_runs.session_runs_org_budget",
    "session_runs.session_runs_resumed_cli_id",
    "session_runs.session_runs_runner_affinity",
    "session_runs.world_agent_usage_totals",
    "session_runs.world_apply_task_time_limit",
    "session_runs.world_fold_unfinished_usage",
    "shell_runs.shell_runs_notify_runner",
    "task_milestones.world_quest_milestones_changed",
    "task_milestones.world_quest_pr_unwatch",
    "terminal_sessions.terminal_sessions_notify_runner",
    "world_command_rules.world_command_rule_owner",
    "world_environment_choices.world_environment_choice_owner",
    "world_events.world_bell_route",
    "world_events.world_event_org",
    "world_events.world_events_notify",
    "world_events.world_events_route",
    "world_events.world_events_team_feed",
    "world_events.world_fire_pr_actions",
    "world_events.world_part_feed",
    "world_events.world_store_event_related_task",
    "world_invites.world_invite_org",
    "world_items.world_item_org",
    "world_items.world_items_timer_notify",
    "world_mcp_servers.world_mcp_server_org",
    "world_regions.world_region_org",
    "world_reports.world_report_org",
    "world_rules.world_rule_org",
    "world_runners.world_runner_share_scope",
    "world_runners.world_runners_notify_state",
    "world_skills.world_skill_org",
    "world_todos.world_todo_org",
    "world_todos.world_todos_nudge_notify",
    "world_uploads.world_upload_org",
};

// "" when both sets agree, else what is missing and what is there beyond the list.
std::string difference(const std::set<std::string>& expected, const std::set<std::string>& actual) {
    std::string out;
    for (const auto& e : expected)
        if (!actual.contains(e)) out += " missing " + e;
    for (const auto& a : actual)
        if (!expected.contains(a)) out += " unexpected " + a;
    return out;
}

TEST(RestSchemaShape, TheMigratedDatabaseHoldsExactlyWhatTheSchemaNames) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    auto tables = names(c, "SELECT tablename::text FROM pg_tables WHERE schemaname = 'public' "
                           "AND tablename <> '_migration_ledger'");
    EXPECT_EQ(tables.size(), 92u);
    EXPECT_EQ(difference(kTables, tables), "");
    EXPECT_EQ(difference(kFunctions, names(c, "SELECT p.proname || '/' || p.pronargs FROM pg_proc p "
                                              "JOIN pg_namespace n ON n.oid = p.pronamespace "
                                              "WHERE n.nspname = 'public'")),
              "");
    EXPECT_EQ(difference(kTriggers, names(c, "SELECT t.tgrelid::regclass::text || '.' || t.tgname "
                                             "FROM pg_trigger t WHERE NOT t.tgisinternal")),
              "");
}

TEST_F(RestSchema, TheDefaultOrganisationHasItsFiveWorldRulesAndTokensReadShort) {
    EXPECT_EQ(value<std::string>("SELECT string_agg(position || ':' || scope, ',' ORDER BY position, scope) "
                                 "FROM world_rules WHERE user_id IS NULL AND enabled AND org_id = world_default_org()"),
              "10:work,20:work,30:talk,40:all,40:talk");
    EXPECT_EQ(value<std::string>("SELECT body FROM world_rules WHERE position = 40 AND scope = 'all'"),
              "Never use em dashes in text people read. Use a regular hyphen, comma or new sentence.");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_rules"), 5);

    struct Case {
        std::int64_t n;
        std::string text;
    };
    for (const auto& k : std::vector<Case>{{1500, "1.5K tokens"},
                                           {999999, "1000K tokens"},
                                           {2000, "2K tokens"},
                                           {999, "999 tokens"},
                                           {1250000, "1.3M tokens"},
                                           {3000000, "3M tokens"}}) {
        EXPECT_EQ(value<std::string>("SELECT world_tokens_text($1)", k.n), k.text) << k.n;
    }

    // A world rule written without an organisation lands in the default one even beside others.
    org("elsewhere");
    EXPECT_EQ(id("INSERT INTO world_rules (body) VALUES ('Be kind') RETURNING org_id::text"), kDefaultOrg);
}

TEST_F(RestSchema, KeysChoicesAndCommandRulesStayWithTheAgentsOwner) {
    auto ann = person("ann@example.com");
    auto bob = person("bob@example.com");
    auto anns = agent("anns", ann);
    auto bobs = agent("bobs", bob);
    exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce) "
         "VALUES ($1::uuid, 'GITHUB_TOKEN', '\\x00', '\\x000000000000000000000000')",
         ann);
    exec("INSERT INTO world_environment_variants (owner_user_id, name, environment, ciphertext, nonce) "
         "VALUES ($1::uuid, 'GITHUB_TOKEN', 'work', '\\x00', '\\x000000000000000000000000')",
         ann);
    const std::string choose = "INSERT INTO world_environment_choices (agent_id, owner_user_id, name, environment) "
                               "VALUES ($1::uuid, $2::uuid, 'GITHUB_TOKEN', $3)";

    auto other = refused(choose, bobs, ann, std::string("work"));
    EXPECT_EQ(other.sqlstate(), "23514");
    EXPECT_EQ(other.message(), "key environment choices need an agent of the same owner");
    EXPECT_EQ(refused(choose, anns, ann, std::string("home")).sqlstate(), "23503") << "no such variant";
    EXPECT_EQ(refused("INSERT INTO world_environment_variants (owner_user_id, name, environment, ciphertext, nonce) "
                      "VALUES ($1::uuid, 'GITHUB_TOKEN', 'default', '\\x00', '\\x000000000000000000000000')",
                      ann)
                  .sqlstate(),
              "23514");

    const std::string rule = "INSERT INTO world_command_rules (owner_user_id, agent_id, kind, rule) "
                             "VALUES ($1::uuid, $2::uuid, 'deny', 'git push')";
    auto foreign = refused(rule, ann, std::optional<std::string>(bobs));
    EXPECT_EQ(foreign.sqlstate(), "23514");
    EXPECT_EQ(foreign.message(), "command rules need an agent of the same owner");
    exec(rule, ann, std::optional<std::string>());
    exec(rule, ann, std::optional<std::string>(anns));
    EXPECT_EQ(refused(rule, ann, std::optional<std::string>()).sqlstate(), "23505") << "one rule for all agents";

    exec(choose, anns, ann, std::string("work"));
    exec("INSERT INTO world_environment_agents (owner_user_id, name, agent_id) VALUES ($1::uuid, 'GITHUB_TOKEN', "
         "$2::uuid)",
         ann, anns);
    exec("INSERT INTO world_shared_environment (org_id, name, ciphertext, nonce) "
         "VALUES (world_default_org(), 'SHARED', '\\x00', '\\x000000000000000000000000')");
    exec("INSERT INTO world_shared_environment_agents (org_id, name, agent_id) VALUES (world_default_org(), "
         "'SHARED', $1::uuid)",
         anns);

    // A new owner starts clean; the old owner's rules for all agents stay.
    member(kDefaultOrg, ann, "member");
    member(kDefaultOrg, bob, "member");
    exec("UPDATE agent_profiles SET owner_user_id = $1::uuid WHERE id = $2::uuid", bob, anns);
    EXPECT_EQ(value<std::int64_t>("SELECT (SELECT count(*) FROM world_environment_choices) "
                                  "+ (SELECT count(*) FROM world_environment_agents) "
                                  "+ (SELECT count(*) FROM world_shared_environment_agents)"),
              0);
    EXPECT_EQ(value<std::string>("SELECT string_agg(COALESCE(agent_id::text, 'all'), ',') FROM world_command_rules"),
              "all");

    // Deleting a variant takes the choices of it along.
    exec("UPDATE agent_profiles SET owner_user_id = $1::uuid WHERE id = $2::uuid", ann, anns);
    exec(choose, anns, ann, std::string("work"));
    exec("DELETE FROM world_environment_variants WHERE environment = 'work'");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_environment_choices"), 0);
}

class BudgetSchema : public RestSchema {
protected:
    void SetUp() override {
        RestSchema::SetUp();
        owner_ = person("payer@example.com");
    }

    std::string budget_events(const std::string& type) {
        return value<std::string>("SELECT COALESCE(string_agg((payload->>'paused') || ':' || (payload->>'text'), "
                                  "'|' ORDER BY seq), '') FROM world_events WHERE type = $1",
                                  type);
    }
    std::optional<std::string> paused(const std::string& agent) {
        return value<std::optional<std::string>>("SELECT paused_reason FROM agent_profiles WHERE id = $1::uuid",
                                                 agent);
    }
    void spend(const std::string& run, double cost) {
        exec("UPDATE session_runs SET cost_usd = $1 WHERE id = $2::uuid", cost, run);
    }
    std::string run_of(const std::string& agent) { return run(session(agent), agent, "running"); }

    std::string owner_;
};

TEST_F(BudgetSchema, AnAgentIsWarnedOnceAndThenPausedAtItsBudget) {
    auto spender = agent("spender", owner_);
    exec("UPDATE agent_profiles SET daily_budget_usd = 5 WHERE id = $1::uuid", spender);
    auto r = run_of(spender);

    exec("UPDATE session_runs SET cached_input_tokens = 100000 WHERE id = $1::uuid", r);
    spend(r, 4.10);
    spend(r, 4.20);
    spend(r, 4.00);
    EXPECT_EQ(budget_events("agent.budget"),
              "false:$4.10 of its $5.00 daily budget is used. It pauses when the budget runs out.")
        << "one warning a day; a lower cost checks nothing";
    EXPECT_FALSE(paused(spender));

    spend(r, 5.00);
    const std::string reason =
        "Daily budget of $5.00 reached ($5.00 spent today). Resumes at 00:00 UTC, or raise the budget.";
    EXPECT_EQ(paused(spender), reason);
    EXPECT_EQ(budget_events("agent.budget"),
              "false:$4.10 of its $5.00 daily budget is used. It pauses when the budget runs out.|true:" + reason);
    EXPECT_EQ(value<Json>("SELECT payload FROM world_events WHERE type = 'agent.budget' ORDER BY seq DESC LIMIT 1"),
              (Json{{"paused", true}, {"text", reason}, {"agent", "spender"}, {"owner_user_id", owner_},
                    {"budget_usd", 5.0}, {"spent_usd", 5.0}, {"token_budget", nullptr}, {"tokens_used", 0}}));
    EXPECT_TRUE(value<bool>("SELECT budget_paused_on = (now() AT TIME ZONE 'UTC')::date FROM agent_profiles "
                            "WHERE id = $1::uuid",
                            spender));
    EXPECT_EQ(value<std::optional<std::string>>("SELECT world_agent_over_budget($1::uuid)", spender), reason);

    // A pause by hand is kept and nothing is announced.
    auto resting = agent("resting", owner_);
    exec("UPDATE agent_profiles SET daily_budget_usd = 1, paused_reason = 'Resting' WHERE id = $1::uuid", resting);
    spend(run_of(resting), 2.0);
    EXPECT_EQ(paused(resting), "Resting");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.budget' AND agent_id = "
                                  "$1::uuid",
                                  resting),
              0);
}

TEST_F(BudgetSchema, TokenBudgetsSpeakInTokensUnlessDollarsAreAlsoNear) {
    auto counter = agent("counter", owner_);
    exec("UPDATE agent_profiles SET daily_token_budget = 10000 WHERE id = $1::uuid", counter);
    auto r = run_of(counter);
    exec("UPDATE session_runs SET input_tokens = 8500 WHERE id = $1::uuid", r);
    exec("UPDATE session_runs SET output_tokens = 2000 WHERE id = $1::uuid", r);
    EXPECT_EQ(budget_events("agent.budget"),
              "false:8.5K tokens of its 10K tokens daily budget is used. It pauses when the budget runs out.|"
              "true:Daily budget of 10K tokens reached (10.5K tokens used today). Resumes at 00:00 UTC, or raise "
              "the budget.");

    auto both = agent("both", owner_);
    exec("UPDATE agent_profiles SET daily_token_budget = 1000, daily_budget_usd = 10 WHERE id = $1::uuid", both);
    exec("UPDATE session_runs SET cost_usd = 9, input_tokens = 900 WHERE id = $1::uuid", run_of(both));
    EXPECT_EQ(value<std::string>("SELECT payload->>'text' FROM world_events WHERE agent_id = $1::uuid", both),
              "$9.00 of its $10.00 daily budget is used. It pauses when the budget runs out.");
}

TEST_F(BudgetSchema, AnOrganisationsBudgetPausesAllItsAgentsWithOneAnnouncement) {
    auto team = org("team");
    auto admin = person("admin@example.com");
    member(team, admin, "admin");
    member(team, owner_, "member");
    auto first = agent("first", owner_, team);
    auto second = agent("second", owner_, team);
    exec("UPDATE orgs SET daily_budget_usd = 10 WHERE id = $1::uuid", team);
    auto a = run_of(first);
    auto b = run_of(second);

    spend(a, 8.0);
    spend(b, 2.0);
    const std::string reason = "Organization daily budget of $10.00 reached ($10.00 spent today). Resumes at 00:00 "
                               "UTC, or an admin raises it.";
    EXPECT_EQ(budget_events("org.budget"),
              "false:team has used $8.00 of its $10.00 daily budget. Every agent here pauses when it runs out.|true:" +
                  reason);
    EXPECT_EQ(paused(first), reason);
    EXPECT_EQ(paused(second), reason);
    auto announced = value<Json>("SELECT payload FROM world_events WHERE type = 'org.budget' ORDER BY seq DESC LIMIT 1");
    EXPECT_EQ(announced["paused_agents"], 2);
    EXPECT_EQ(announced["audience"], Json::array({admin}));

    // A later agent of the same day is paused on its own spend without a second announcement.
    auto third = agent("third", owner_, team);
    spend(run_of(third), 0.5);
    EXPECT_EQ(paused(third), reason);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'org.budget'"), 2);

    exec("UPDATE orgs SET daily_budget_usd = 100 WHERE id = $1::uuid", team);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_release_org_budgets($1::uuid)", team), 3);
    EXPECT_FALSE(paused(first));
    EXPECT_FALSE(value<std::optional<std::string>>("SELECT budget_paused_on::text FROM orgs WHERE id = $1::uuid", team));
}

TEST_F(BudgetSchema, UsageTotalsFollowTheirRunsExceptThroughCleanUp) {
    auto ada = agent("ada", owner_);
    auto bea = agent("bea", owner_);
    auto totals = [&](const std::string& agent) {
        return value<std::string>("SELECT COALESCE((SELECT cost_usd::float8 || '/' || tokens FROM agent_usage_totals "
                                  "WHERE agent_id = $1::uuid), 'none')",
                                  agent);
    };
    auto s = session(ada);
    auto r = id("INSERT INTO session_runs (session_id, agent_id, kind, prompt, cost_usd, input_tokens, "
                "cached_input_tokens, output_tokens) VALUES ($1::uuid, $2::uuid, 'turn', 'p', 1.5, 100, 50, 10) "
                "RETURNING id::text",
                s, ada);
    EXPECT_EQ(totals(ada), "1.5/160");
    exec("UPDATE session_runs SET cost_usd = 2, output_tokens = 40 WHERE id = $1::uuid", r);
    EXPECT_EQ(totals(ada), "2/190");
    exec("UPDATE session_runs SET agent_id = $1::uuid WHERE id = $2::uuid", bea, r);
    EXPECT_EQ(totals(ada), "0/0");
    EXPECT_EQ(totals(bea), "2/190");
    exec("DELETE FROM session_runs WHERE id = $1::uuid", r);
    EXPECT_EQ(totals(bea), "0/0");

    auto kept = id("INSERT INTO session_runs (session_id, agent_id, kind, prompt, cost_usd) "
                   "VALUES ($1::uuid, $2::uuid, 'turn', 'p', 3) RETURNING id::text",
                   s, ada);
    exec("SET LOCAL nubo.cleanup = 'on'");
    exec("DELETE FROM session_runs WHERE id = $1::uuid", kept);
    EXPECT_EQ(totals(ada), "3/0");
}

TEST_F(BudgetSchema, TokensOfUnfinishedCodexRunsFoldIntoTheSessionBaseline) {
    auto coder = agent("coder", owner_);
    struct Case {
        const char* name;
        const char* backend;
        const char* cli_session;
        const char* baseline;
        const char* end_status;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"failed codex run", "codex", "thread-1", "{}", "failed",
         R"({"input_tokens": 1000, "output_tokens": 20, "cached_input_tokens": 0})"},
        {"adds to what is there", "codex", "thread-1", R"({"input_tokens": 5.7, "other": true})", "failed",
         R"({"other": true, "input_tokens": 1005, "output_tokens": 20, "cached_input_tokens": 0})"},
        {"completed run", "codex", "thread-1", "{}", "completed", "{}"},
        {"other back-end", "claude", "thread-1", "{}", "failed", "{}"},
        {"no conversation yet", "codex", nullptr, "{}", "failed", "{}"},
        {"baseline of another shape", "codex", "thread-1", R"({"input_tokens": "many"})", "failed",
         R"({"input_tokens": "many"})"},
    };
    for (const auto& k : cases) {
        auto s = id("INSERT INTO agent_sessions (agent_id, role, backend, model, cli_session_id, usage_baseline) "
                    "VALUES ($1::uuid, 'aside', $2, 'm', $3, $4::jsonb) RETURNING id::text",
                    coder, std::string(k.backend), k.cli_session ? std::optional<std::string>(k.cli_session)
                                                                  : std::optional<std::string>(),
                    std::string(k.baseline));
        auto r = run(s, coder, "running");
        exec("UPDATE session_runs SET input_tokens = 1000, output_tokens = 20, status = $1 WHERE id = $2::uuid",
             std::string(k.end_status), r);
        EXPECT_EQ(value<Json>("SELECT usage_baseline FROM agent_sessions WHERE id = $1::uuid", s),
                  Json::parse(k.expected))
            << k.name;
    }
}

TEST_F(RestSchema, SessionsAndRunsRunWhereTheirDeviceIs) {
    auto ann = person("ann@example.com");
    auto bob = person("bob@example.com");
    auto placed = agent("placed", ann);
    auto a = device(ann);
    auto b = device(ann);
    exec("UPDATE agent_profiles SET runner_id = $1::uuid WHERE id = $2::uuid", a, placed);

    auto main = session(placed);
    auto runner_of = [&](const std::string& table, const std::string& row) {
        return value<std::optional<std::string>>("SELECT runner_id::text FROM " + table + " WHERE id = $1::uuid",
                                                 row);
    };
    EXPECT_EQ(runner_of("agent_sessions", main), a);
    EXPECT_EQ(runner_of("session_runs", run(main, placed)), a) << "a run runs where its session lives";

    exec("UPDATE agent_profiles SET runner_id = $1::uuid WHERE id = $2::uuid", b, placed);
    auto moved = refused("INSERT INTO agent_sessions (agent_id, role, backend, model, parent_session_id) "
                         "VALUES ($1::uuid, 'task', 'codex', 'm', $2::uuid)",
                         placed, main);
    EXPECT_EQ(moved.message(), "agent runner differs from parent session runner");
    EXPECT_EQ(moved.sqlstate(), "P0001");

    // A folder session keeps a device of the agent's owner, wherever the agent is placed.
    EXPECT_EQ(runner_of("agent_sessions", session(placed, "direct", std::nullopt, a)), a);
    EXPECT_EQ(refused("INSERT INTO agent_sessions (agent_id, role, backend, model, runner_id) "
                      "VALUES ($1::uuid, 'direct', 'codex', 'm', $2::uuid)",
                      placed, device(bob))
                  .message(),
              "folder sessions run only on a device of the agent owner");

    // A device given to an agent reaches its idle sessions and their queued runs, not those that
    // hold a conversation elsewhere; taking it away moves nothing back.
    auto roamer = agent("roamer", ann);
    auto idle = session(roamer);
    auto waiting = run(idle, roamer);
    auto talking = session(roamer, "aside");
    exec("UPDATE agent_sessions SET cli_session_id = 'thread' WHERE id = $1::uuid", talking);
    exec("UPDATE agent_profiles SET runner_id = $1::uuid WHERE id = $2::uuid", b, roamer);
    EXPECT_EQ(runner_of("agent_sessions", idle), b);
    EXPECT_EQ(runner_of("session_runs", waiting), b);
    EXPECT_EQ(runner_of("agent_sessions", talking), std::nullopt);
    exec("UPDATE agent_profiles SET runner_id = NULL WHERE id = $1::uuid", roamer);
    EXPECT_EQ(runner_of("agent_sessions", idle), b);

    EXPECT_EQ(refused("DELETE FROM world_runners WHERE id = $1::uuid", b).sqlstate(), "23503")
        << "a device with sessions cannot go";
}

TEST_F(RestSchema, ADeletedOrganisationStopsTheSharingOfItsDevices) {
    auto ann = person("ann@example.com");
    auto club = org("club");
    auto mac = device(ann);
    auto shared_state = [&] {
        return value<std::string>("SELECT shared || '/' || COALESCE(shared_by::text, '-') || '/' || "
                                  "COALESCE(shared_org_id::text, '-') FROM world_runners WHERE id = $1::uuid",
                                  mac);
    };
    exec("UPDATE world_runners SET shared = true, shared_by = owner_user_id, shared_org_id = $1::uuid "
         "WHERE id = $2::uuid",
         club, mac);
    exec("DELETE FROM orgs WHERE id = $1::uuid", club);
    EXPECT_EQ(shared_state(), "false/-/-");

    exec("UPDATE world_runners SET shared = true, shared_by = owner_user_id, shared_org_id = world_default_org() "
         "WHERE id = $1::uuid",
         mac);
    exec("UPDATE world_runners SET shared_org_id = NULL WHERE id = $1::uuid", mac);
    EXPECT_EQ(shared_state(), "true/" + ann + "/-") << "a person's own change stays as written";
}

TEST_F(RestSchema, TeamQuestResultsReachTheTeamChannelAndTheLead) {
    auto boss = person("boss@example.com");
    auto lead = agent("Lead", boss);
    auto worker = agent("Worker", boss);
    auto channel = id("INSERT INTO channels (name, kind) VALUES ('builders', 'team') RETURNING id::text");
    auto team = id("INSERT INTO agent_teams (owner_user_id, name, slug, lead_agent_id, channel_id) "
                   "VALUES ($1::uuid, 'Builders', 'builders', $2::uuid, $3::uuid) RETURNING id::text",
                   boss, lead, channel);

    struct Case {
        std::string name;
        std::string type;
        std::string payload;
        std::string by;            // the agent of the event
        std::string parent;        // "", "open" or "done"
        std::string line;          // with {q} for the quest
        bool lead_told;
    };
    const std::string summary(1000, 's');
    const std::string error(500, 'e');
    const std::vector<Case> cases = {
        {"finish with summary and pull request", "task.finished",
         Json{{"report", {{"summary", summary}}}, {"pr_url", "https://github.com/o/r/pull/1"}}.dump(), worker, "",
         "Worker finished quest:{q} (done)\n" + summary.substr(0, 400) + "\nhttps://github.com/o/r/pull/1", true},
        {"finish with an error", "task.finished", Json{{"error", error}, {"status", "failed"}}.dump(), worker, "",
         "Worker could not finish quest:{q}\n" + error.substr(0, 300), true},
        {"finish by the lead", "task.finished", "{}", lead, "", "Lead finished quest:{q} (done)", false},
        {"merge", "task.merged", "{}", worker, "", "The pull request for quest:{q} merged.", false},
        {"cancelled by the lead", "task.cancelled", R"({"by": "Lead"})", worker, "open",
         "quest:{q} was cancelled by Lead.", false},
        {"cancelled without a parent", "task.cancelled", R"({"by": "Boss"})", worker, "",
         "quest:{q} was cancelled by Boss.", false},
        {"cancelled part", "task.cancelled", "{}", worker, "open", "quest:{q} was cancelled.", true},
        {"cancelled part of a done quest", "task.cancelled", "{}", worker, "done", "quest:{q} was cancelled.", false},
        {"auto-closed team quest", "task.finished", R"({"auto_closed": true, "parts": 3})", worker, "",
         "All 3 parts of quest:{q} are done, so the team quest closed itself.", false},
        {"quiet", "task.finished", R"({"quiet": true})", worker, "", "", false},
    };
    for (const auto& k : cases) {
        std::optional<std::string> parent;
        if (!k.parent.empty()) {
            parent = quest(boss, "parent");
            exec("UPDATE agent_tasks SET status = $1 WHERE id = $2::uuid",
                 std::string(k.parent == "done" ? "done" : "in_progress"), *parent);
        }
        auto q = id("INSERT INTO agent_tasks (user_id, title, assigned_agent_id, team_id, parent_task_id) "
                    "VALUES ($1::uuid, 'part', $2::uuid, $3::uuid, $4::uuid) RETURNING id::text",
                    boss, worker, team, parent);
        exec("INSERT INTO world_events (type, agent_id, task_id, payload) VALUES ($1, $2::uuid, $3::uuid, $4::jsonb)",
             k.type, k.by, q, k.payload);

        auto posted = value<std::optional<std::string>>(
            "SELECT (SELECT body FROM channel_messages WHERE channel_id = $1::uuid AND meta->>'task_id' = $2)", channel,
            q);
        std::string expected = k.line;
        if (auto at = expected.find("{q}"); at != std::string::npos) expected.replace(at, 3, q);
        EXPECT_EQ(posted.value_or(""), expected) << k.name;
        EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1::uuid "
                                      "AND kind = 'team.update' AND payload->>'task_id' = $2",
                                      lead, q),
                  k.lead_told ? 1 : 0)
            << k.name;
    }

    // The channel event is quiet and carries the post; the lead's item points at it.
    auto told = value<Json>("SELECT e.payload FROM agent_inbox i JOIN world_events e ON e.seq = i.event_seq "
                            "WHERE i.kind = 'team.update' ORDER BY i.id LIMIT 1");
    EXPECT_EQ(told["quiet"], true);
    EXPECT_EQ(told["channel"], "#builders");
    EXPECT_EQ(told["author"], "Worker");

    // A quest without a team posts nothing.
    auto loner = quest(boss, "alone", worker);
    exec("INSERT INTO world_events (type, agent_id, task_id) VALUES ('task.finished', $1::uuid, $2::uuid)", worker,
         loner);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM channel_messages WHERE meta->>'task_id' = $1", loner), 0);

    exec("DELETE FROM agent_profiles WHERE id = $1::uuid", worker);
    exec("INSERT INTO agent_team_members (team_id, member_kind, member_id) VALUES ($1::uuid, 'agent', $2::uuid)",
         team, lead);
    exec("DELETE FROM agent_profiles WHERE id = $1::uuid", lead);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_team_members"), 0) << "deleted agents leave teams";
}

TEST_F(RestSchema, PullRequestsAreWatchedRememberedAndTheirActionsFired) {
    auto dev = person("dev@example.com");
    auto coder = agent("coder", dev);
    auto q = quest(dev, "ship it", coder);
    auto watches = [&] {
        return value<std::string>("SELECT COALESCE(string_agg(event_type || match::text, ','), '') "
                                  "FROM agent_subscriptions WHERE task_id = $1::uuid",
                                  q);
    };
    exec("UPDATE agent_tasks SET pr_url = 'https://gitlab.com/o/r/pull/1' WHERE id = $1::uuid", q);
    EXPECT_EQ(watches(), "");
    exec("UPDATE agent_tasks SET pr_url = 'https://github.com/Owner/Repo.js/pull/42/files', pr_number = 42 "
         "WHERE id = $1::uuid",
         q);
    EXPECT_EQ(watches(), R"(github.{"repo": "owner/repo.js", "number": 42})");

    // A merged pull request that a new one replaces is remembered once, and tracked afresh.
    auto merge = id("INSERT INTO task_milestones (task_id, title, kind, status) "
                    "VALUES ($1::uuid, 'Merge', 'merge', 'active') RETURNING id::text",
                    q);
    exec("UPDATE task_milestones SET status = 'done' WHERE id = $1::uuid", merge);
    EXPECT_EQ(watches(), "") << "a merged pull request needs no watch";
    exec("UPDATE agent_tasks SET pr_url = 'https://github.com/owner/repo.js/pull/43', pr_number = 43 "
         "WHERE id = $1::uuid",
         q);
    EXPECT_EQ(value<std::string>("SELECT status FROM task_milestones WHERE id = $1::uuid", merge), "pending");
    EXPECT_EQ(watches(), R"(github.{"repo": "owner/repo.js", "number": 43})");
    exec("UPDATE agent_tasks SET pr_url = 'https://github.com/Owner/Repo.js/pull/42/files' WHERE id = $1::uuid", q);
    exec("UPDATE agent_tasks SET pr_url = 'https://github.com/owner/repo.js/pull/44' WHERE id = $1::uuid", q);
    EXPECT_EQ(value<std::string>("SELECT string_agg((p->>'number') || ':' || COALESCE(p->>'state', '-'), ',') "
                                 "FROM agent_tasks, jsonb_array_elements(past_prs) p WHERE id = $1::uuid",
                                 q),
              "42:merged,43:-");

    // Actions wait for their quest's events.
    const std::string action = "INSERT INTO schedules (user_id, name, prompt, kind, task_id, action, on_event) "
                               "VALUES ($1::uuid, $2, 'p', 'action', $3::uuid, '{\"do\": \"merge\"}', $4) "
                               "RETURNING id::text";
    auto on_finish = id(action, dev, std::string("merge when done"), q, std::string("task.finished"));
    auto on_merge = id(action, dev, std::string("clean up"), q, std::string("task.merged"));
    auto fired = [&](const std::string& schedule) {
        return value<std::optional<std::string>>("SELECT fired->>'type' FROM schedules WHERE id = $1::uuid",
                                                 schedule);
    };
    auto compare = id("INSERT INTO agent_sessions (agent_id, role, backend, model, asked_by) "
                      "VALUES ($1::uuid, 'review', 'codex', 'm', '{\"compare\": true}') RETURNING id::text",
                      coder);
    exec("INSERT INTO world_events (type, task_id, session_id) VALUES ('review.finished', $1::uuid, $2::uuid)", q,
         compare);
    EXPECT_FALSE(fired(on_finish)) << "a comparison review fires nothing";
    exec("INSERT INTO world_events (type, task_id) VALUES ('review.finished', $1::uuid)", q);
    EXPECT_EQ(fired(on_finish), "review.finished");
    EXPECT_FALSE(fired(on_merge));
    exec("INSERT INTO world_events (type, task_id) VALUES ('task.pr_closed', $1::uuid)", q);
    EXPECT_EQ(fired(on_merge), "task.pr_closed") << "a closed pull request fires every waiting action";

    // Cancelling the quest drops its watch and routines and fires its waiting actions.
    auto waiting = id(action, dev, std::string("later"), q, std::string("task.merged"));
    auto routine = id("INSERT INTO schedules (user_id, name, prompt, task_id, cron_expression) "
                      "VALUES ($1::uuid, 'daily', 'p', $2::uuid, '0 9 * * *') RETURNING id::text",
                      dev, q);
    exec("UPDATE agent_tasks SET status = 'cancelled' WHERE id = $1::uuid", q);
    EXPECT_EQ(fired(waiting), "task.cancelled");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM schedules WHERE id = $1::uuid", routine), 0);
    EXPECT_EQ(watches(), "");
    exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", q);
    EXPECT_EQ(watches(), "") << "a status change alone brings no watch back";

    EXPECT_EQ(refused("INSERT INTO schedules (user_id, name, prompt, kind, action) "
                      "VALUES ($1::uuid, 'x', 'p', 'action', '{}')",
                      dev)
                  .sqlstate(),
              "23514")
        << "an action belongs to a quest";
}

TEST_F(RestSchema, AReopenedQuestGetsBackTheMilestonesItsCloseSkipped) {
    auto dev = person("dev@example.com");
    auto q = quest(dev, "again");
    exec("INSERT INTO task_milestones (task_id, title, position, status, detail) VALUES "
         "($1::uuid, 'closed', 1, 'skipped', 'Quest closed'), ($1::uuid, 'dropped', 2, 'skipped', 'Not needed')",
         q);
    exec("UPDATE agent_tasks SET status = 'done' WHERE id = $1::uuid", q);
    exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", q);
    EXPECT_EQ(value<std::string>("SELECT string_agg(title || ':' || status, ',' ORDER BY position) "
                                 "FROM task_milestones WHERE task_id = $1::uuid",
                                 q),
              "closed:pending,dropped:skipped");
}

TEST_F(RestSchema, LeavingAnOrganisationLeavesOnlyItsReports) {
    auto ann = person("ann@example.com");
    auto guest = person("guest@example.com");
    auto other = org("other");
    member(kDefaultOrg, guest, "member");
    member(other, guest, "member");
    auto report = [&](const std::string& slug, const std::string& org) {
        auto r = id("INSERT INTO world_reports (owner_user_id, title, slug, org_id) VALUES ($1::uuid, $2, $2, "
                    "$3::uuid) RETURNING id::text",
                    ann, slug, org);
        exec("INSERT INTO world_report_members (report_id, user_id) VALUES ($1::uuid, $2::uuid)", r, guest);
        return r;
    };
    report("here", kDefaultOrg);
    auto kept = report("there", other);
    exec("DELETE FROM org_members WHERE org_id = world_default_org() AND user_id = $1::uuid", guest);
    EXPECT_EQ(value<std::string>("SELECT string_agg(report_id::text, ',') FROM world_report_members"), kept);
}

// The limits that the checks keep, one statement each.
TEST_F(RestSchema, ChecksRefuseWhatTheSchemaForbids) {
    auto ann = person("ann@example.com");
    auto pet = agent("pet", ann);
    exec("INSERT INTO world_reports (owner_user_id, title, slug, kind) VALUES ($1::uuid, 'board', 'board', 'canvas')",
         ann);
    exec("INSERT INTO world_reports (owner_user_id, title, slug, body) VALUES ($1::uuid, 'full', 'full', "
         "repeat('x', 524288))",
         ann);
    struct Case {
        std::string name;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"body one byte over", "INSERT INTO world_reports (owner_user_id, title, slug, body) "
                               "VALUES ($1::uuid, 'big', 'big', repeat('x', 524289))"},
        {"practice subject of 41", "UPDATE world_reports SET practice = jsonb_build_object('subject', "
                                   "repeat('s', 41)) WHERE kind = 'canvas' AND owner_user_id = $1::uuid"},
        {"practice on a page", "UPDATE world_reports SET practice = '{\"subject\": \"cats\"}' "
                               "WHERE kind = 'doc' AND owner_user_id = $1::uuid"},
        {"html canvas", "UPDATE world_reports SET format = 'html' WHERE kind = 'canvas' AND owner_user_id = $1::uuid"},
        {"shared canvas", "UPDATE world_reports SET share_token = 't' WHERE kind = 'canvas' "
                          "AND owner_user_id = $1::uuid"},
        {"region slug of 61", "INSERT INTO world_regions (owner_user_id, name, slug) "
                              "VALUES ($1::uuid, 'r', repeat('a', 61))"},
        {"region slug in capitals", "INSERT INTO world_regions (owner_user_id, name, slug) VALUES ($1::uuid, 'r', 'Ab')"},
        {"region slug with a leading hyphen", "INSERT INTO world_regions (owner_user_id, name, slug) "
                                              "VALUES ($1::uuid, 'r', '-ab')"},
        {"secret without nonce", "INSERT INTO agent_feeds (agent_id, kind, name, token, secret_ciphertext) "
                                 "SELECT id, 'webhook', 'w', 't', '\\x00' FROM agent_profiles WHERE owner_user_id = "
                                 "$1::uuid"},
        {"address mode without ranges", "INSERT INTO agent_feeds (agent_id, kind, name, token, auth_mode) "
                                        "SELECT id, 'webhook', 'w', 't', 'address' FROM agent_profiles "
                                        "WHERE owner_user_id = $1::uuid"},
        {"checked practice without time", "INSERT INTO world_practice_attempts (report_id, user_id, subject, n, "
                                          "strokes, status, \"check\") SELECT id, owner_user_id, 'cats', 1, '[]', "
                                          "'checked', '{}' FROM world_reports WHERE kind = 'canvas' "
                                          "AND owner_user_id = $1::uuid"},
        {"poll interval under a minute", "INSERT INTO agent_feeds (agent_id, kind, name, url, poll_secs) "
                                         "SELECT id, 'rss', 'f', 'https://x', 59 FROM agent_profiles "
                                         "WHERE owner_user_id = $1::uuid"},
    };
    for (const auto& k : cases) EXPECT_EQ(refused(k.sql, ann).sqlstate(), "23514") << k.name;

    exec("INSERT INTO world_regions (owner_user_id, name, slug) VALUES ($1::uuid, 'r', repeat('a', 60))", ann);
    const std::string offer = "INSERT INTO academy_offers (user_id, agent_id) VALUES ($1::uuid, $2::uuid) "
                              "ON CONFLICT (user_id) WHERE status = 'open' DO NOTHING";
    exec(offer, ann, pet);
    exec(offer, ann, pet);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM academy_offers"), 1) << "one open offer per person";
}

// Card events fold per transaction, so these steps commit one by one.
TEST(RestSchemaCommitted, QuestCardsGetOneEventPerTransactionAndDeletionsTheirOwn) {
    auto c = nubo::testing::open_conn(nubo::testing::another_database());
    Db db(c);
    auto creator = db.person("creator@example.com");
    auto keeper = db.person("keeper@example.com");
    auto stranger = db.person("stranger@example.com");
    db.member(kDefaultOrg, stranger, "member");
    auto shy = db.agent("shy", keeper);
    auto open_agent = db.agent("open", stranger, std::nullopt, "public");
    auto q = db.quest(creator, "card", shy);
    auto sorted = [](std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return Json(ids);
    };

    ASSERT_TRUE(c.exec_script("BEGIN"));
    db.exec("UPDATE agent_tasks SET title = 'card 2' WHERE id = $1::uuid", q);
    db.exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1::uuid", q);
    auto tx = db.value<std::int64_t>("SELECT txid_current()");
    ASSERT_TRUE(c.exec_script("COMMIT"));
    auto scope = db.value<Json>("SELECT quest_scope FROM world_events WHERE type = 'task.changed' AND quest_tx = $1", tx);
    EXPECT_EQ(db.value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'task.changed' AND quest_tx = $1",
                                     tx),
              1);
    EXPECT_EQ(scope["initial"], (Json{{"audience", sorted({creator, keeper})}}));

    auto before = db.value<std::int64_t>("SELECT max(seq) FROM world_events");
    db.exec("UPDATE agent_tasks SET position = 7 WHERE id = $1::uuid", q);
    EXPECT_EQ(db.value<std::int64_t>("SELECT max(seq) FROM world_events"), before) << "position is not on the card";

    // From a public agent to a private one of another owner: the whole organisation hears of it.
    db.exec("UPDATE agent_tasks SET assigned_agent_id = $1::uuid WHERE id = $2::uuid", open_agent, q);
    db.exec("UPDATE agent_tasks SET assigned_agent_id = $1::uuid WHERE id = $2::uuid", shy, q);
    EXPECT_EQ(db.value<Json>("SELECT quest_scope->'delivery' FROM world_events WHERE type = 'task.changed' "
                             "ORDER BY seq DESC LIMIT 1"),
              (Json{{"audience_org", true}}));

    // A deleted quest leaves one deletion event; one that goes with its creator and that nobody
    // else could see leaves none.
    db.exec("DELETE FROM agent_tasks WHERE id = $1::uuid", q);
    EXPECT_EQ(db.value<Json>("SELECT quest_scope FROM world_events WHERE type = 'task.deleted' "
                             "AND payload->>'task_id' = $1",
                             q),
              (Json{{"creator_user_id", creator},
                    {"delivery", {{"audience", sorted({creator, keeper})}}},
                    {"detail", {{"audience", sorted({creator, keeper})}}}}));
    auto lonely = db.quest(creator, "mine alone");
    db.exec("DELETE FROM users WHERE id = $1::uuid", creator);
    EXPECT_EQ(db.value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'task.deleted' "
                                     "AND payload->>'task_id' = $1",
                                     lonely),
              0);
}

// Devices and schedule loops wake on notifications that go out at commit.
TEST(RestSchemaCommitted, DevicesAndScheduleLoopsAreWokenAtCommit) {
    using namespace boost::asio::experimental::awaitable_operators;
    using nubo::core::db::Listener;
    using nubo::core::db::Notification;
    namespace asio = nubo::core::asio;

    auto url = nubo::testing::another_database();
    auto c = nubo::testing::open_conn(url);
    Db db(c);
    auto ann = db.person("ann@example.com");
    auto placed = db.agent("placed", ann);
    auto mac = db.device(ann);
    db.exec("UPDATE agent_profiles SET runner_id = $1::uuid WHERE id = $2::uuid", mac, placed);
    auto on_mac = db.session(placed);
    auto schedule = db.id("INSERT INTO schedules (user_id, name, prompt, cron_expression) "
                          "VALUES ($1::uuid, 'daily', 'p', '0 9 * * *') RETURNING id::text",
                          ann);

    Listener listener(url, {"runner_jobs", "schedules_changed"});
    std::vector<std::string> got;
    std::string timer;
    std::string feed;
    nubo::testing::run_task([&]() -> nubo::core::Task<void> {
        auto first = co_await listener.next();
        EXPECT_TRUE(std::holds_alternative<nubo::core::db::Listening>(first));

        db.exec("INSERT INTO world_items (kind, name) VALUES ('building', 'house')");
        timer = db.id("INSERT INTO world_items (kind, name, fires_at) VALUES ('timer', 'tea', now()) "
                      "RETURNING id::text");
        feed = db.id("INSERT INTO agent_feeds (agent_id, kind, name, url) VALUES ($1::uuid, 'rss', 'news', "
                     "'https://example.com/feed') RETURNING id::text",
                     placed);
        db.exec("UPDATE agent_feeds SET name = 'renamed' WHERE id = $1::uuid", feed);
        db.run(on_mac, placed);
        db.exec("DELETE FROM schedules WHERE id = $1::uuid", schedule);
        db.exec("NOTIFY schedules_changed, 'end'");

        while (got.empty() || got.back() != "schedules_changed:end") {
            asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(20));
            auto e = co_await (listener.next() || limit.async_wait(asio::use_awaitable));
            auto* n = std::get_if<Notification>(&e);
            if (!n) {
                ADD_FAILURE() << "no notification within the limit";
                co_return;
            }
            got.push_back(n->channel + ":" + n->payload);
        }
    }());

    EXPECT_EQ(got, (std::vector<std::string>{"schedules_changed:" + timer, "schedules_changed:" + feed,
                                             "runner_jobs:" + mac, "schedules_changed:" + schedule,
                                             "schedules_changed:end"}));
}

}  // namespace
