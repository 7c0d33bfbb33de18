// The agent-read benchmark behind bench/agent_reads.sh: the organisation of bench/agent_org.hpp
// (200 agents, 200,000 runs, 2,000 open background jobs) read the way requests read agents:
// agents::get_agent_in (every request the per-agent guard admits) and agents::list_agents_in (the
// agent list), each a statement on its own connection outside a transaction, as a pooled read
// runs. Prints p50 and p99 of each and the plan of one agent's read with its jobs subquery.
//   nubo-bench-agents CONNINFO [READS=5000] [LISTS=300]
#include "bench/agent_org.hpp"
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <fmt/core.h>

#include <algorithm>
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
namespace db = core::db;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: nubo-bench-agents CONNINFO [READS] [LISTS]");
    int reads = argc > 2 ? std::atoi(argv[2]) : 5000;
    int lists = argc > 3 ? std::atoi(argv[3]) : 300;
    if (reads < 1 || lists < 1) die("READS and LISTS are positive numbers");

    auto conn = must(db::Conn::open(argv[1]), "connecting");
    auto filled = bench::fill_agent_org(conn);
    const auto& org = filled.org;

    const auto& ids = filled.agents;
    std::mt19937 pick(7);
    std::uniform_int_distribution<std::size_t> any(0, ids.size() - 1);

    // Warm the cache and the statement paths first, as a serving process would be.
    for (int i = 0; i < 200; ++i) must(agents::get_agent_in(conn, ids[any(pick)]), "warming up");
    auto gets = timed(reads, [&](int) {
        auto agent = must(agents::get_agent_in(conn, ids[any(pick)]), "get_agent_in");
        if (!agent || agent->jobs.size() != bench::kOpenPerAgent) die("an agent came back without its jobs");
    });
    std::optional<Uuid> in_org = org;
    auto listed = timed(lists, [&](int) {
        auto agents = must(agents::list_agents_in(conn, in_org), "list_agents_in");
        if (agents.size() != static_cast<std::size_t>(bench::kAgents)) die("the list is short");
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
