// A fleet of simulated devices against one real nubo-api: each holds its wake stream, beats every
// 15 s and polls on every wake. Work arrives for a share of them as a pending message for an
// agent of their owner that has no device yet: the next heartbeat places the agent on the device
// and wakes it, its stream says "wake", and the poll that follows claims the agent's turn. A
// claimed run is finished at once in the database so its device is free again.
//   nubo-bench-fleet CONNINFO PORT RUNNERS SECONDS SHARE_PERCENT
// Prints p50 and p99 of heartbeats, polls, polls that claimed a job, the time from a heartbeat's
// request to the wake event it caused, and how many streams stayed open.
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
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace nubo;

namespace {

constexpr auto kBeatEvery = std::chrono::seconds(15);

struct Samples {
    std::mutex samples_mutex;  // guards the vectors
    std::vector<double> beat, poll, claim, wake;

    void add(std::vector<double>& into, Clock::duration d) {
        std::lock_guard g(samples_mutex);
        into.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
};

struct Finished {
    std::mutex finished_mutex;  // guards runs
    std::vector<std::string> runs;
};

struct Device {
    std::string id;
    std::string token;
    std::atomic<bool> poll_wanted = false;
    std::optional<Clock::time_point> beat_sent;  // of the last heartbeat, on the device's strand
};

struct Fleet {
    unsigned short port = 0;
    Samples samples;
    Finished finished;
    std::atomic<int> open_streams = 0;
    std::atomic<int> failures = 0;
    std::atomic<bool> stopping = false;
};

asio::awaitable<void> stream(Fleet& fleet, Device& device, asio::steady_timer& nudge) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), fleet.port}, asio::use_awaitable);
    std::string request = "GET /api/runner/" + device.id + "/stream HTTP/1.1\r\nHost: bench\r\nAuthorization: Runner " +
                          device.token + "\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    ++fleet.open_streams;
    std::string seen;
    char buf[4096];
    for (;;) {
        boost::system::error_code ec;
        auto n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        seen.append(buf, n);
        for (auto at = seen.find("event: wake"); at != std::string::npos; at = seen.find("event: wake")) {
            if (device.beat_sent) fleet.samples.add(fleet.samples.wake, Clock::now() - *device.beat_sent);
            device.beat_sent.reset();
            device.poll_wanted = true;
            nudge.cancel();
            seen.erase(0, at + 11);
        }
        if (seen.size() > 64) seen.erase(0, seen.size() - 16);
    }
    --fleet.open_streams;
}

// Heartbeats on time and a poll whenever the stream asked for one, over one kept-alive connection.
asio::awaitable<void> requests(Fleet& fleet, Device& device, asio::steady_timer& nudge) {
    boost::beast::tcp_stream conn(co_await asio::this_coro::executor);
    co_await conn.async_connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), fleet.port}, asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    auto send = [&](const std::string& path, const std::string& body) -> asio::awaitable<http::response<http::string_body>> {
        http::request<http::string_body> req{http::verb::post, "/api/runner/" + device.id + path, 11};
        req.set(http::field::host, "bench");
        req.set(http::field::authorization, "Runner " + device.token);
        req.set(http::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        co_await http::async_write(conn, req, asio::use_awaitable);
        http::response<http::string_body> res;
        co_await http::async_read(conn, buffer, res, asio::use_awaitable);
        co_return res;
    };
    // Devices start at random moments, so their beats spread over the period as in a real fleet.
    auto next_beat = Clock::now() + std::chrono::milliseconds(std::hash<std::string>{}(device.id) % 15000);
    while (!fleet.stopping) {
        if (device.poll_wanted.exchange(false)) {
            auto start = Clock::now();
            auto res = co_await send("/poll", R"({"kinds":["turn"]})");
            auto took = Clock::now() - start;
            fleet.samples.add(fleet.samples.poll, took);
            if (res.result_int() != 200) ++fleet.failures;
            auto polled = nlohmann::json::parse(res.body(), nullptr, false);
            if (polled.is_object() && polled["job"].is_object()) {
                fleet.samples.add(fleet.samples.claim, took);
                std::lock_guard g(fleet.finished.finished_mutex);
                fleet.finished.runs.push_back(polled["job"]["run_id"].get<std::string>());
            }
            continue;
        }
        if (Clock::now() >= next_beat) {
            device.beat_sent = Clock::now();
            auto res = co_await send("/heartbeat", R"({"capabilities":{"backends":{"codex":true}}})");
            fleet.samples.add(fleet.samples.beat, Clock::now() - *device.beat_sent);
            if (res.result_int() != 200) ++fleet.failures;
            next_beat += kBeatEvery;
            continue;
        }
        nudge.expires_at(next_beat);
        boost::system::error_code ec;
        co_await nudge.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void report(const char* name, std::vector<double>& micros) {
    if (micros.empty()) {
        fmt::print("{:<34} none\n", name);
        return;
    }
    auto n = micros.size();
    fmt::print("{:<34} {:>8} {:>10.2f} {:>10.2f}\n", name, n, bench::percentile_ms(micros, 0.5),
               bench::percentile_ms(micros, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) bench::die("usage: nubo-bench-fleet CONNINFO PORT RUNNERS SECONDS SHARE_PERCENT");
    const int runners = std::atoi(argv[3]), seconds = std::atoi(argv[4]), share = std::atoi(argv[5]);
    Fleet fleet;
    fleet.port = static_cast<unsigned short>(std::atoi(argv[2]));
    auto db = bench::must(core::db::Conn::open(argv[1]), "connecting");

    // One organisation of writers, each with one device that beats with the codex back-end.
    auto org = bench::must(db.query_scalar<Uuid>("INSERT INTO orgs (slug, name) VALUES ('fleet', 'Fleet') RETURNING id"),
                           "organisation");
    bench::must(db.exec("INSERT INTO users (name, email, world_role) SELECT 'fleet ' || g, 'fleet-' || g || '@bench.test', "
                        "'write' FROM generate_series(1, $1) g",
                        runners),
                "people");
    bench::must(db.exec("INSERT INTO org_members (org_id, user_id, role) SELECT $1, id, 'member' FROM users "
                        "WHERE email LIKE 'fleet-%@bench.test'",
                        org),
                "members");
    bench::must(db.exec("INSERT INTO world_runners (owner_user_id, name, token_hash, platform) "
                        "SELECT id, 'fleet', sha256(('fleet-token-' || split_part(split_part(email, '@', 1), '-', 2))::bytea), "
                        "'linux' FROM users WHERE email LIKE 'fleet-%@bench.test'"),
                "devices");
    auto rows = bench::must(db.query("SELECT w.id, split_part(split_part(u.email, '@', 1), '-', 2) AS n, u.id AS owner "
                                     "FROM world_runners w JOIN users u ON u.id = w.owner_user_id "
                                     "WHERE u.email LIKE 'fleet-%@bench.test' ORDER BY u.email"),
                            "reading devices");
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Uuid> owners;
    for (const auto& row : rows) {
        auto d = std::make_unique<Device>();
        d->id = core::to_string(row.get<Uuid>("id"));
        d->token = "fleet-token-" + row.get<std::string>("n");
        devices.push_back(std::move(d));
        owners.push_back(row.get<Uuid>("owner"));
    }

    asio::io_context io;
    std::vector<std::unique_ptr<asio::steady_timer>> nudges;
    for (auto& d : devices) {
        auto strand = asio::make_strand(io);
        nudges.push_back(std::make_unique<asio::steady_timer>(strand));
        auto& nudge = *nudges.back();
        auto fail = [&fleet](std::exception_ptr e) {
            if (e) ++fleet.failures;
        };
        asio::co_spawn(strand, stream(fleet, *d, nudge), fail);
        asio::co_spawn(strand, requests(fleet, *d, nudge), fail);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

    // Work for the working share: every second a new device-less agent with a message for some of
    // their owners, so that each working device gets about one every 30 s; claimed runs finish.
    const int working = std::max(1, runners * share / 100);
    const int per_second = std::max(1, working / 30);
    auto started = Clock::now();
    for (int tick = 0; Clock::now() - started < std::chrono::seconds(seconds); ++tick) {
        for (int i = 0; i < per_second; ++i) {
            auto owner = owners[static_cast<std::size_t>((tick * per_second + i) % working)];
            bench::must(db.exec("WITH a AS (INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id) "
                                "VALUES ('w' || md5(random()::text), 'worker', 'codex', 'm', $1, $2) RETURNING id) "
                                "INSERT INTO agent_inbox (agent_id, kind, payload) SELECT id, 'message', '{}' FROM a",
                                owner, org),
                        "queueing work");
        }
        std::vector<std::string> done;
        {
            std::lock_guard g(fleet.finished.finished_mutex);
            done.swap(fleet.finished.runs);
        }
        for (const auto& run : done) {
            bench::must(db.exec("WITH r AS (UPDATE session_runs SET status = 'completed', finished_at = NOW() "
                                "WHERE id = $1::uuid RETURNING id, lease_id) "
                                "UPDATE runner_leases SET status = 'completed', finished_at = NOW() "
                                "WHERE id = (SELECT lease_id FROM r)",
                                run),
                        "finishing a run");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const int open = fleet.open_streams.load();
    fleet.stopping = true;
    io.stop();
    for (auto& t : threads) t.join();

    fmt::print("{} devices, {} s, {}% with work; streams open at the end: {}; failed requests: {}\n", runners, seconds,
               share, open, fleet.failures.load());
    fmt::print("{:<34} {:>8} {:>10} {:>10}\n", "", "count", "p50 ms", "p99 ms");
    report("heartbeat", fleet.samples.beat);
    report("poll", fleet.samples.poll);
    report("poll that claimed a job", fleet.samples.claim);
    report("heartbeat sent -> wake event", fleet.samples.wake);
    return 0;
}
