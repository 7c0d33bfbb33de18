// The job-build benchmark behind bench/job_build.sh: one agent with a full kit (rules and approved
// actions, a team, three skills, two tool servers, a granted key) on its owner's device; each round
// queues a turn whose message attaches eight pictures and a quest's task run, claims each as the
// claim endpoint does and times RunnerCoordinator::build_job alone. Prints p50 and p99 of the
// builds of each kind and, when pg_stat_statements is loaded, the statements one build runs.
//   nubo-bench-job-build CONNINFO [ROUNDS=300]
#include "agent/src/world/runner_server/coordinator.hpp"
#include "bench/support.hpp"
#include "core/db/pool.hpp"
#include "core/db/session.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/claims.hpp"
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/leases.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace nubo;
using bench::die;
using bench::must;
using bench::percentile_ms;
namespace db = core::db;

constexpr std::string_view kPerson =
    "INSERT INTO users (name, email, world_role) VALUES ('Jo Bench', 'jo@jobs.bench', 'write') RETURNING id";
constexpr std::string_view kOrg = "INSERT INTO orgs (slug, name) VALUES ('job-bench', 'Job bench') RETURNING id";
constexpr std::string_view kMember = "INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'owner')";
constexpr std::string_view kDevice = R"sql(
    INSERT INTO world_runners (owner_user_id, name, platform, token_hash, status, last_seen_at, capabilities)
    VALUES ($1, 'Bench box', 'linux', sha256(convert_to(gen_random_uuid()::text, 'UTF8')), 'online', NOW(),
            '{"room_answer_isolation": true}') RETURNING id)sql";
constexpr std::string_view kAgent = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility, runner_id, persona)
    VALUES ('job-bench', 'Jobby', 'claude', 'claude-sonnet-4-5', $1, $2, 'private', $3, 'Careful and quick.')
    RETURNING id)sql";
constexpr std::string_view kRules = R"sql(
    INSERT INTO world_rules (user_id, org_id, scope, body, position)
    SELECT $1, $2, (ARRAY['all', 'talk', 'work', 'allow'])[1 + g % 4], 'Rule number ' || g || ' of the bench.', g
      FROM generate_series(1, 12) g)sql";
constexpr std::string_view kTeam = R"sql(
    WITH t AS (INSERT INTO agent_teams (owner_user_id, name, slug, purpose, rules, lead_agent_id)
               VALUES ($1, 'Builders', 'builders', 'Build things', 'Review each other.', $2) RETURNING id)
    INSERT INTO agent_team_members (team_id, member_kind, member_id) SELECT id, 'agent', $2 FROM t)sql";
constexpr std::string_view kSkills = R"sql(
    WITH s AS (INSERT INTO world_skills (name, description, body, created_by)
               SELECT 'bench-skill-' || g, 'Skill ' || g, repeat('Do the thing well. ', 200), $1
                 FROM generate_series(1, 3) g RETURNING id)
    INSERT INTO agent_skills (agent_id, skill_id) SELECT $2, id FROM s)sql";
constexpr std::string_view kServers = R"sql(
    INSERT INTO world_mcp_servers (name, definition, scope, created_by, org_id)
    VALUES ('bench-files', '{"command": "files-server", "args": ["--root", "."]}', 'global', $1, $2),
           ('bench-web', '{"url": "https://tools.example/mcp", "headers": {"X-Team": "builders"}}', 'global', $1, $2))sql";
constexpr std::string_view kPictures = R"sql(
    INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id)
    SELECT 'image/png', 'shot-' || g || '.png', 65536, decode(repeat('89', 65536), 'hex'), $1, $2
      FROM generate_series(1, 8) g RETURNING id)sql";
constexpr std::string_view kQuest = R"sql(
    INSERT INTO agent_tasks (user_id, title, assigned_agent_id, repo) VALUES ($1, 'Bench quest', $2, 'bench/repo')
    RETURNING id)sql";
constexpr std::string_view kTaskSession = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, task_id, working_dir, status)
    VALUES ($1, 'task', 'claude', 'claude-sonnet-4-5', $2, 'quests/bench', 'active') RETURNING id)sql";
constexpr std::string_view kMainSession = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, working_dir, status, cli_session_id)
    VALUES ($1, 'main', 'claude', 'claude-sonnet-4-5', 'agents/' || $1::text, 'active', 'bench-conversation')
    RETURNING id)sql";
constexpr std::string_view kTurn = R"sql(
    WITH r AS (INSERT INTO session_runs (session_id, agent_id, kind, prompt, timeout_secs)
               VALUES ($1, $2, 'turn', 'Please look at these eight screenshots.', 600) RETURNING id),
         i AS (INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts)
               VALUES ($2, 'message', $3, 'processing', 1) RETURNING id)
    INSERT INTO runner_run_inbox (run_id, inbox_id) SELECT r.id, i.id FROM r, i)sql";
constexpr std::string_view kTask = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, prompt, timeout_secs)
    VALUES ($1, $2, $3, 'task', 'Build the bench quest.', 3600))sql";
constexpr std::string_view kFinish = R"sql(
    WITH l AS (UPDATE runner_leases SET status = 'completed', finished_at = NOW() WHERE status = 'active'
               RETURNING run_id)
    UPDATE session_runs SET status = 'completed', finished_at = NOW() WHERE id IN (SELECT run_id FROM l))sql";
constexpr std::string_view kStatements = R"sql(
    SELECT COALESCE(sum(calls), 0)::bigint FROM pg_stat_statements
     WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database()))sql";
constexpr std::string_view kHasStatements =
    "SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_stat_statements')";

template <class T>
T run(core::asio::io_context& io, core::Task<T> task) {
    std::optional<T> out;
    core::asio::co_spawn(
        io, [&]() -> core::Task<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    io.restart();
    io.run();
    return std::move(*out);
}

struct World {
    Uuid owner, org, device, agent, quest, main, task;
    nlohmann::json message;
};

World fill(db::Conn& c) {
    World w;
    w.owner = must(c.query_scalar<Uuid>(kPerson), "person");
    w.org = must(c.query_scalar<Uuid>(kOrg), "organisation");
    must(c.exec(kMember, w.org, w.owner), "membership");
    w.device = must(c.query_scalar<Uuid>(kDevice, w.owner), "device");
    w.agent = must(c.query_scalar<Uuid>(kAgent, w.owner, w.org, w.device), "agent");
    must(c.exec(kRules, w.owner, w.org), "rules");
    must(c.exec(kTeam, w.owner, w.agent), "team");
    must(c.exec(kSkills, w.owner, w.agent), "skills");
    must(c.exec(kServers, w.owner, w.org), "tool servers");
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& row : must(c.query(kPictures, w.owner, w.org), "pictures"))
        attachments.push_back({{"id", core::to_string(row.get<Uuid>("id"))}, {"mime", "image/png"}});
    w.message = {{"text", "Please look at these eight screenshots."}, {"attachments", attachments}};
    w.quest = must(c.query_scalar<Uuid>(kQuest, w.owner, w.agent), "quest");
    w.main = must(c.query_scalar<Uuid>(kMainSession, w.agent), "main session");
    w.task = must(c.query_scalar<Uuid>(kTaskSession, w.agent, w.quest), "task session");
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: nubo-bench-job-build CONNINFO [ROUNDS]");
    int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
    if (rounds < 1) die("ROUNDS is a positive number");

    auto conn = must(db::Conn::open(argv[1]), "connecting");
    auto world = fill(conn);
    world::WorldStore store(must(db::Pool::connect(argv[1], 8), "opening the pool"));
    const runner_server::RunnerCoordinator coordinator(store);
    const bool counts = must(conn.query_scalar<bool>(kHasStatements), "looking for pg_stat_statements");
    core::asio::io_context io;

    // One round of a kind: queue, claim and (when asked) build, then finish the run so that the
    // session is free again. The statements of a round without the build are counted apart.
    auto round = [&](const char* kind, bool build, std::vector<double>* micros) {
        if (std::string_view(kind) == "turn") must(conn.exec(kTurn, world.main, world.agent, world.message), "turn");
        else must(conn.exec(kTask, world.task, world.agent, world.quest), "task run");
        const std::vector<std::string> kinds{kind};
        const std::string token = "bench-token-" + core::to_string(core::new_uuid());
        auto claimed = must(run(io, store.transact(runners::claim_kinds_in, world.device, kinds, token)), "claim");
        if (!claimed) die(std::string("nothing to claim for a ") + kind);
        if (build) {
            auto start = std::chrono::steady_clock::now();
            auto job = run(io, coordinator.build_job(std::move(*claimed), token));
            auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (!job) die(std::string("building a ") + kind + " job: " + job.error().what());
            if (std::string_view(kind) == "turn" && job->images.size() != 8) die("a turn lost its pictures");
            if (micros) micros->push_back(took);
        }
        must(conn.exec(kFinish), "finishing");
    };
    auto statements = [&] { return counts ? must(conn.query_scalar<std::int64_t>(kStatements), "counting") : 0; };

    for (const char* kind : {"turn", "task"}) {
        for (int i = 0; i < 20; ++i) round(kind, true, nullptr);  // warm the caches and statement paths
        std::vector<double> micros;
        auto before = statements();
        for (int i = 0; i < rounds; ++i) round(kind, true, &micros);
        auto with_builds = statements() - before;
        before = statements();
        for (int i = 0; i < rounds; ++i) round(kind, false, nullptr);
        auto without = statements() - before;
        auto p50 = percentile_ms(micros, 0.50);
        auto p99 = percentile_ms(micros, 0.99);
        if (counts)
            fmt::print("{:<5} builds {:>5}  p50 {:>7.2f} ms  p99 {:>7.2f} ms  statements per build {:.1f}\n", kind,
                       rounds, p50, p99, static_cast<double>(with_builds - without) / rounds);
        else
            fmt::print("{:<5} builds {:>5}  p50 {:>7.2f} ms  p99 {:>7.2f} ms\n", kind, rounds, p50, p99);
    }
}
