#pragma once
// The organisation that the agent benchmarks read (bench/agent_reads.sh, bench/agent_routes.sh):
// 200 public agents of its owner with 32 quests each, a main session each and a task session per
// quest, and 200,000 runs between them, 2,000 of them open background jobs; a second person is a
// plain member. Filled with SQL in bulk, in one transaction, then analysed.
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nubo::bench {

inline constexpr int kAgents = 200;
inline constexpr int kRunsPerAgent = 1'000;
inline constexpr int kOpenPerAgent = 10;
inline constexpr int kQuestsPerAgent = 32;  // a task session each, beside the main session

struct AgentOrg {
    Uuid org, owner, member;
    std::vector<Uuid> agents;
};

namespace agent_org_sql {

inline constexpr std::string_view kPeople = R"sql(
    INSERT INTO users (name, email) VALUES ('Ada Bench', 'ada@agents.bench'), ('Ben Bench', 'ben@agents.bench')
    RETURNING id)sql";
inline constexpr std::string_view kOrg =
    "INSERT INTO orgs (slug, name) VALUES ('agent-bench', 'Agent bench') RETURNING id";
inline constexpr std::string_view kMembers =
    "INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'owner'), ($1, $3, 'member')";
inline constexpr std::string_view kActiveOrg = "UPDATE users SET active_org_id = $1 WHERE id IN ($2, $3)";
inline constexpr std::string_view kAgents = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility)
    SELECT 'bench-' || g, 'Bench ' || g, 'codex', 'gpt-5.2-codex', $1, $2, 'public' FROM generate_series(1, $3) g)sql";
inline constexpr std::string_view kQuests = R"sql(
    INSERT INTO agent_tasks (user_id, title, assigned_agent_id)
    SELECT $1, 'Quest ' || g || ' of ' || a.name, a.id
      FROM agent_profiles a, generate_series(1, $3) g WHERE a.org_id = $2)sql";
inline constexpr std::string_view kSessions = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, task_id, status)
    SELECT a.id, 'main', 'codex', 'gpt-5.2-codex', NULL, 'active' FROM agent_profiles a WHERE a.org_id = $1
    UNION ALL
    SELECT t.assigned_agent_id, 'task', 'codex', 'gpt-5.2-codex', t.id, 'completed'
      FROM agent_tasks t JOIN agent_profiles a ON a.id = t.assigned_agent_id WHERE a.org_id = $1)sql";
// Closed runs of every kind over the last month; then the open background jobs, queued and running.
inline constexpr std::string_view kClosedRuns = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, created_at, started_at, finished_at,
                              cost_usd, input_tokens, output_tokens)
    SELECT s.id, s.agent_id, s.task_id, (ARRAY['turn','task','review','followup','aside'])[1 + g % 5],
           (ARRAY['completed','failed','timed_out','cancelled'])[1 + g % 4], 'p',
           NOW() - make_interval(mins => g), NOW() - make_interval(mins => g), NOW() - make_interval(mins => g) + INTERVAL '1 minute',
           0.01, 1000, 200
      FROM agent_sessions s JOIN agent_profiles a ON a.id = s.agent_id, generate_series(1, $2) g
     WHERE a.org_id = $1)sql";
// One open job on each of the first task sessions of every agent.
inline constexpr std::string_view kOpenRuns = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, started_at)
    SELECT s.id, s.agent_id, s.task_id, (ARRAY['task','review','followup','publish'])[1 + s.n % 4],
           CASE WHEN s.n % 2 = 0 THEN 'queued' ELSE 'running' END, 'p',
           CASE WHEN s.n % 2 = 0 THEN NULL ELSE NOW() END
      FROM (SELECT ts.*, row_number() OVER (PARTITION BY ts.agent_id ORDER BY ts.id) AS n
              FROM agent_sessions ts JOIN agent_profiles a ON a.id = ts.agent_id
             WHERE a.org_id = $1 AND ts.role = 'task') s
     WHERE s.n <= $2)sql";
inline constexpr std::string_view kAgentIds = "SELECT id FROM agent_profiles WHERE org_id = $1 ORDER BY slug";
inline constexpr std::string_view kCounts = R"sql(
    SELECT (SELECT COUNT(*) FROM agent_profiles WHERE org_id = $1) AS agents,
           (SELECT COUNT(*) FROM session_runs) AS runs,
           (SELECT COUNT(*) FROM session_runs WHERE status IN ('queued', 'running')) AS open)sql";

}  // namespace agent_org_sql

// Fills the organisation and prints what it holds and how long the filling took.
inline AgentOrg fill_agent_org(core::db::Conn& conn) {
    namespace sql = agent_org_sql;
    auto start = std::chrono::steady_clock::now();
    auto filled = must(conn.transaction([](core::db::Tx& tx) -> Result<AgentOrg> {
                           AgentOrg o;
                           auto people = NUBO_TRY(tx.query(sql::kPeople));
                           o.owner = people[0].get<Uuid>("id");
                           o.member = people[1].get<Uuid>("id");
                           o.org = NUBO_TRY(tx.query_scalar<Uuid>(sql::kOrg));
                           NUBO_TRY(tx.exec(sql::kMembers, o.org, o.owner, o.member));
                           NUBO_TRY(tx.exec(sql::kActiveOrg, o.org, o.owner, o.member));
                           NUBO_TRY(tx.exec(sql::kAgents, o.owner, o.org, kAgents));
                           NUBO_TRY(tx.exec(sql::kQuests, o.owner, o.org, kQuestsPerAgent));
                           NUBO_TRY(tx.exec(sql::kSessions, o.org));
                           NUBO_TRY(tx.exec(sql::kClosedRuns, o.org,
                                            (kRunsPerAgent - kOpenPerAgent) / (kQuestsPerAgent + 1)));
                           NUBO_TRY(tx.exec(sql::kOpenRuns, o.org, kOpenPerAgent));
                           for (auto row : NUBO_TRY(tx.query(sql::kAgentIds, o.org)))
                               o.agents.push_back(row.get<Uuid>("id"));
                           return o;
                       }),
                       "filling the organisation");
    must(conn.exec_script("VACUUM ANALYZE"), "analysing the tables");
    auto counts = must(conn.query_one(sql::kCounts, filled.org), "counting");
    fmt::print("{} agents, {} runs, {} open; filled in {:.1f} s\n", counts.get<std::int64_t>("agents"),
               counts.get<std::int64_t>("runs"), counts.get<std::int64_t>("open"),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return filled;
}

}  // namespace nubo::bench
