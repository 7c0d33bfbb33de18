// The agent-read benchmark behind bench/agent_reads.sh: one organisation of 200 agents with 32
// quests each and 200,000 runs between them, 2,000 of them open background jobs, read the way requests read
// agents: agents::get_agent_in (every request the per-agent guard admits) and agents::list_agents_in
// (the agent list), each a statement on its own connection outside a transaction, as a pooled
// read runs. Prints p50 and p99 of each and the plan of one agent's read with its jobs subquery.
//   nubo-bench-agents CONNINFO [READS=5000] [LISTS=300]
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nubo;
using bench::die;
using bench::must;
using bench::percentile_ms;
using bench::timed;
using Clock = std::chrono::steady_clock;
namespace db = core::db;

constexpr int kAgents = 200;
constexpr int kRunsPerAgent = 1'000;
constexpr int kOpenPerAgent = 10;
constexpr int kQuestsPerAgent = 32;  // a task session each, beside the main session

constexpr std::string_view kPerson =
    "INSERT INTO users (name, email) VALUES ('Ada Bench', 'ada@agents.bench') RETURNING id";
constexpr std::string_view kOrg = "INSERT INTO orgs (slug, name) VALUES ('agent-bench', 'Agent bench') RETURNING id";
constexpr std::string_view kMember = "INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'owner')";
constexpr std::string_view kAgentsSql = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id)
    SELECT 'bench-' || g, 'Bench ' || g, 'codex', 'gpt-5.2-codex', $1, $2 FROM generate_series(1, $3) g)sql";
constexpr std::string_view kQuests = R"sql(
    INSERT INTO agent_tasks (user_id, title, assigned_agent_id)
    SELECT $1, 'Quest ' || g || ' of ' || a.name, a.id
      FROM agent_profiles a, generate_series(1, $3) g WHERE a.org_id = $2)sql";
constexpr std::string_view kSessions = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, task_id, status)
    SELECT a.id, 'main', 'codex', 'gpt-5.2-codex', NULL, 'active' FROM agent_profiles a WHERE a.org_id = $1
    UNION ALL
    SELECT t.assigned_agent_id, 'task', 'codex', 'gpt-5.2-codex', t.id, 'completed'
      FROM agent_tasks t JOIN agent_profiles a ON a.id = t.assigned_agent_id WHERE a.org_id = $1)sql";
// Closed runs of every kind over the last month; then the open background jobs, queued and running.
constexpr std::string_view kClosedRuns = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, created_at, started_at, finished_at,
                              cost_usd, input_tokens, output_tokens)
    SELECT s.id, s.agent_id, s.task_id, (ARRAY['turn','task','review','followup','aside'])[1 + g % 5],
           (ARRAY['completed','failed','timed_out','cancelled'])[1 + g % 4], 'p',
           NOW() - make_interval(mins => g), NOW() - make_interval(mins => g), NOW() - make_interval(mins => g) + INTERVAL '1 minute',
           0.01, 1000, 200
      FROM agent_sessions s JOIN agent_profiles a ON a.id = s.agent_id, generate_series(1, $2) g
     WHERE a.org_id = $1)sql";
// One open job on each of the first task sessions of every agent.
constexpr std::string_view kOpenRuns = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, started_at)
    SELECT s.id, s.agent_id, s.task_id, (ARRAY['task','review','followup','publish'])[1 + s.n % 4],
           CASE WHEN s.n % 2 = 0 THEN 'queued' ELSE 'running' END, 'p',
           CASE WHEN s.n % 2 = 0 THEN NULL ELSE NOW() END
      FROM (SELECT ts.*, row_number() OVER (PARTITION BY ts.agent_id ORDER BY ts.id) AS n
              FROM agent_sessions ts JOIN agent_profiles a ON a.id = ts.agent_id
             WHERE a.org_id = $1 AND ts.role = 'task') s
     WHERE s.n <= $2)sql";
constexpr std::string_view kAgentIds = "SELECT id FROM agent_profiles WHERE org_id = $1";
constexpr std::string_view kCounts = R"sql(
    SELECT (SELECT COUNT(*) FROM agent_profiles WHERE org_id = $1) AS agents,
           (SELECT COUNT(*) FROM session_runs) AS runs,
           (SELECT COUNT(*) FROM session_runs WHERE status IN ('queued', 'running')) AS open)sql";

Uuid prepare(db::Conn& conn) {
    auto org = must(conn.transaction([](db::Tx& tx) -> Result<Uuid> {
                        auto person = NUBO_TRY(tx.query_scalar<Uuid>(kPerson));
                        auto org = NUBO_TRY(tx.query_scalar<Uuid>(kOrg));
                        NUBO_TRY(tx.exec(kMember, org, person));
                        NUBO_TRY(tx.exec(kAgentsSql, person, org, kAgents));
                        NUBO_TRY(tx.exec(kQuests, person, org, kQuestsPerAgent));
                        NUBO_TRY(tx.exec(kSessions, org));
                        NUBO_TRY(tx.exec(kClosedRuns, org, (kRunsPerAgent - kOpenPerAgent) / (kQuestsPerAgent + 1)));
                        NUBO_TRY(tx.exec(kOpenRuns, org, kOpenPerAgent));
                        return org;
                    }),
                    "filling the organisation");
    must(conn.exec_script("VACUUM ANALYZE"), "analysing the tables");
    return org;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: nubo-bench-agents CONNINFO [READS] [LISTS]");
    int reads = argc > 2 ? std::atoi(argv[2]) : 5000;
    int lists = argc > 3 ? std::atoi(argv[3]) : 300;
    if (reads < 1 || lists < 1) die("READS and LISTS are positive numbers");

    auto conn = must(db::Conn::open(argv[1]), "connecting");
    auto fill_start = Clock::now();
    auto org = prepare(conn);
    auto counts = must(conn.query_one(kCounts, org), "counting");
    fmt::print("{} agents, {} runs, {} open; filled in {:.1f} s\n", counts.get<std::int64_t>("agents"),
               counts.get<std::int64_t>("runs"), counts.get<std::int64_t>("open"),
               std::chrono::duration<double>(Clock::now() - fill_start).count());

    std::vector<Uuid> ids;
    for (auto row : must(conn.query(kAgentIds, org), "listing ids")) ids.push_back(row.get<Uuid>("id"));
    std::mt19937 pick(7);
    std::uniform_int_distribution<std::size_t> any(0, ids.size() - 1);

    // Warm the cache and the statement paths first, as a serving process would be.
    for (int i = 0; i < 200; ++i) must(agents::get_agent_in(conn, ids[any(pick)]), "warming up");
    auto gets = timed(reads, [&](int) {
        auto agent = must(agents::get_agent_in(conn, ids[any(pick)]), "get_agent_in");
        if (!agent || agent->jobs.size() != kOpenPerAgent) die("an agent came back without its jobs");
    });
    std::optional<Uuid> in_org = org;
    auto listed = timed(lists, [&](int) {
        auto agents = must(agents::list_agents_in(conn, in_org), "list_agents_in");
        if (agents.size() != static_cast<std::size_t>(kAgents)) die("the list is short");
    });

    fmt::print("{:<16} {:>7} {:>9} {:>9}\n", "read", "times", "p50 ms", "p99 ms");
    fmt::print("{:<16} {:>7} {:>9.3f} {:>9.3f}\n", "get_agent_in", reads, percentile_ms(gets, 0.50),
               percentile_ms(gets, 0.99));
    fmt::print("{:<16} {:>7} {:>9.3f} {:>9.3f}\n", "list_agents_in", lists, percentile_ms(listed, 0.50),
               percentile_ms(listed, 0.99));

    auto plan = must(conn.query("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY ON) " +
                                    agents::select_agents_sql("WHERE id = $1"),
                                ids.front()),
                     "explaining");
    fmt::print("\nplan of one agent's read:\n");
    for (auto row : plan) fmt::print("  {}\n", row.get<std::string>(0));

    // Where the list's time goes: the server's part of it.
    auto list_plan = must(conn.query("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY ON) " +
                                         agents::select_agents_sql("WHERE agent_profiles.org_id = $1 ORDER BY created_at"),
                                     org),
                          "explaining the list");
    fmt::print("\nthe list on the server:\n");
    for (auto row : list_plan) {
        auto line = row.get<std::string>(0);
        if (line.find("Time:") != std::string::npos) fmt::print("  {}\n", line);
    }
    return 0;
}
