// Running jobs posting their event batches to their leases through one real nubo-api: every lease
// is a running turn of its own agent on one device, and each posts batches back to back over a
// kept-alive connection of its own for the given time.
//   nubo-bench-lease-events CONNINFO PORT LEASES SECONDS EVENTS_PER_BATCH
// Prints batches and events per second, p50 and p99 of a post, and how many posts failed.
#include "bench/support.hpp"
#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace nubo;

namespace {

struct Load {
    unsigned short port = 0;
    std::string token;  // the device's, new for every run
    std::string body;
    std::mutex samples_mutex;  // guards micros
    std::vector<double> micros;
    std::atomic<int> failures = 0;
    Clock::time_point until;
};

asio::awaitable<void> post_batches(Load& load, std::string lease) {
    boost::beast::tcp_stream conn(co_await asio::this_coro::executor);
    co_await conn.async_connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), load.port}, asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    std::vector<double> mine;
    while (Clock::now() < load.until) {
        http::request<http::string_body> req{http::verb::post, "/api/runner/leases/" + lease + "/events", 11};
        req.set(http::field::host, "bench");
        req.set(http::field::authorization, "Runner " + load.token);
        req.set(http::field::content_type, "application/json");
        req.body() = load.body;
        req.prepare_payload();
        auto start = Clock::now();
        co_await http::async_write(conn, req, asio::use_awaitable);
        http::response<http::string_body> res;
        co_await http::async_read(conn, buffer, res, asio::use_awaitable);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (res.result_int() != 204) ++load.failures;
    }
    std::lock_guard g(load.samples_mutex);
    load.micros.insert(load.micros.end(), mine.begin(), mine.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) bench::die("usage: nubo-bench-lease-events CONNINFO PORT LEASES SECONDS EVENTS_PER_BATCH");
    const int leases = std::atoi(argv[3]), seconds = std::atoi(argv[4]), per_batch = std::atoi(argv[5]);
    Load load;
    load.port = static_cast<unsigned short>(std::atoi(argv[2]));
    auto db = bench::must(core::db::Conn::open(argv[1]), "connecting");

    // One writer with one device; an agent per lease, placed on it, with a running turn under the lease.
    auto owner = bench::must(db.query_scalar<Uuid>("INSERT INTO users (name, email, world_role) VALUES ('bench', "
                                                   "'lease-bench-' || md5(random()::text) || '@bench.test', 'write') "
                                                   "RETURNING id"),
                             "person");
    auto org = bench::must(db.query_scalar<Uuid>("INSERT INTO orgs (slug, name) VALUES ('lb-' || md5(random()::text), "
                                                 "'Lease bench') RETURNING id"),
                           "organisation");
    bench::must(db.exec("INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'owner')", org, owner), "member");
    load.token = bench::must(db.query_scalar<std::string>("SELECT 'lease-bench-' || md5(random()::text)"), "token");
    auto device = bench::must(db.query_scalar<Uuid>("INSERT INTO world_runners (owner_user_id, name, token_hash, status) "
                                                    "VALUES ($1, 'bench', sha256($2::bytea), 'online') RETURNING id",
                                                    owner, load.token),
                              "device");
    auto rows = bench::must(
        db.query(R"sql(
        WITH a AS (INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, runner_id)
                   SELECT 'lb' || md5(random()::text), 'bench', 'codex', 'm', $1, $2, $3 FROM generate_series(1, $4)
                   RETURNING id),
             s AS (INSERT INTO agent_sessions (agent_id, role, backend, model) SELECT id, 'main', 'codex', 'm' FROM a
                   RETURNING id, agent_id),
             r AS (INSERT INTO session_runs (session_id, agent_id, kind, status, prompt, started_at, timeout_secs)
                   SELECT id, agent_id, 'turn', 'running', 'p', NOW(), 86400 FROM s RETURNING id)
        INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at)
        SELECT gen_random_uuid(), r.id, $3, sha256(r.id::text::bytea), NOW() + INTERVAL '1 day' FROM r
        RETURNING id, run_id)sql",
                 owner, org, device, leases),
        "leases");
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        bench::must(db.exec("UPDATE session_runs SET lease_id = $1 WHERE id = $2", row.get<Uuid>("id"),
                            row.get<Uuid>("run_id")),
                    "binding a run");
        ids.push_back(core::to_string(row.get<Uuid>("id")));
    }

    nlohmann::json events = nlohmann::json::array();
    for (int i = 0; i < per_batch; ++i)
        events.push_back({{"kind", i % 3 == 0 ? "tool" : "text"},
                          {"tool", i % 3 == 0 ? nlohmann::json("bash") : nlohmann::json(nullptr)},
                          {"text", "line " + std::to_string(i) + " of what the agent printed while it worked"}});
    load.body = nlohmann::json{{"events", events}}.dump();

    asio::io_context io;
    load.until = Clock::now() + std::chrono::seconds(seconds);
    for (const auto& id : ids)
        asio::co_spawn(io, post_batches(load, id), [&load](std::exception_ptr e) {
            if (e) ++load.failures;
        });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();

    const auto batches = load.micros.size();
    fmt::print("{:>4} leases, {:>3} events a batch: {:>8.0f} batches/s {:>9.0f} events/s  p50 {:>7.2f} ms  p99 {:>7.2f} ms"
               "  failed {}\n",
               leases, per_batch, static_cast<double>(batches) / seconds,
               static_cast<double>(batches) * per_batch / seconds,
               batches ? bench::percentile_ms(load.micros, 0.5) : 0.0,
               batches ? bench::percentile_ms(load.micros, 0.99) : 0.0, load.failures.load());
    return 0;
}
