// The live stream under load, for bench/stream_subscribers.sh: SUBSCRIBERS streams of a real
// nubo-api, spread over ORGS organisations (a member of each signed in with the website's session
// token), while events are appended at RATE a second (one transaction each, round the
// organisations) for SECONDS. Prints one line: streams open, frames expected and received, and the
// p50, p95 and p99 delay from an append's commit to its frame at a stream, in milliseconds.
//   nubo-bench-stream CONNINFO PORT AUTH_SECRET ORGS SUBSCRIBERS RATE SECONDS
#include "api/src/auth/auth.hpp"
#include "api/tests/support/session_tokens.hpp"
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace nubo;
using bench::die;
using bench::must;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDaySeconds = 24 * 3600;

constexpr std::string_view kPerson =
    "INSERT INTO users (name, email) VALUES ($1, $1 || '@stream.bench') RETURNING id";
constexpr std::string_view kOrg = "INSERT INTO orgs (slug, name) VALUES ($1, $1) RETURNING id";
constexpr std::string_view kMember = "INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'member')";
constexpr std::string_view kActiveOrg = "UPDATE users SET active_org_id = $1 WHERE id = $2";
constexpr std::string_view kAgent = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility)
    VALUES ($1, $1, 'codex', 'm', $2, $3, 'public') RETURNING id)sql";
constexpr std::string_view kAppend = R"sql(
    INSERT INTO world_events (type, payload, agent_id, org_id) VALUES ('agent.updated', '{}', $1, $2) RETURNING seq)sql";

struct Org {
    Uuid id, member, agent;
    std::string token;
};

// What one stream received: each world frame's id and when it was read.
struct Received {
    std::vector<std::pair<std::int64_t, Clock::time_point>> frames;
    bool open = false;
};

// Reads a chunked SSE body line by line and notes every "id:" of a world frame.
class Frames {
public:
    explicit Frames(Received& out) : out_(out) {}
    void feed(std::string_view data) {
        for (char c : data) {
            if (chunk_left_ == 0) {
                // The chunk size line, then its data.
                if (c == '\n') {
                    if (!size_line_.empty()) {
                        std::size_t size = 0;
                        std::from_chars(size_line_.data(), size_line_.data() + size_line_.size(), size, 16);
                        chunk_left_ = size;
                    }
                    size_line_.clear();
                } else if (c != '\r') {
                    size_line_ += c;
                }
                continue;
            }
            --chunk_left_;
            if (c != '\n') {
                line_ += c;
                continue;
            }
            if (line_.starts_with("event: ")) world_ = line_ == "event: world";
            if (line_.starts_with("id: ") && world_) {
                std::int64_t seq = 0;
                std::from_chars(line_.data() + 4, line_.data() + line_.size(), seq);
                out_.frames.emplace_back(seq, Clock::now());
            }
            if (line_.empty()) world_ = false;
            line_.clear();
        }
    }

private:
    Received& out_;
    std::string size_line_, line_;
    std::size_t chunk_left_ = 0;
    bool world_ = false;
};

asio::awaitable<void> subscribe(unsigned short port, std::string token, Received& out, std::atomic<int>& opened) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    co_await socket.async_connect(to, asio::use_awaitable);
    auto request = fmt::format(
        "GET /api/world/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
        "Accept: text/event-stream\r\n\r\n",
        token);
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    asio::streambuf head;
    co_await asio::async_read_until(socket, head, "\r\n\r\n", asio::use_awaitable);
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    auto end = text.find("\r\n\r\n") + 4;
    if (!text.starts_with("HTTP/1.1 200")) co_return;
    out.open = true;
    ++opened;
    Frames frames(out);
    frames.feed(std::string_view(text).substr(end));
    char buffer[16384];
    for (;;) {
        auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        frames.feed(std::string_view(buffer, n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) die("usage: nubo-bench-stream CONNINFO PORT AUTH_SECRET ORGS SUBSCRIBERS RATE SECONDS");
    auto conn = must(core::db::Conn::open(argv[1]), "connecting");
    auto port = static_cast<unsigned short>(std::stoi(argv[2]));
    std::string secret = argv[3];
    int orgs = std::stoi(argv[4]), subscribers = std::stoi(argv[5]), rate = std::stoi(argv[6]);
    int seconds = std::stoi(argv[7]);
    if (orgs < 1 || subscribers < 1 || rate < 1 || seconds < 1) die("every count must be at least 1");

    auto run = core::to_string(core::new_uuid()).substr(0, 8);
    std::vector<Org> world;
    for (int i = 0; i < orgs; ++i) {
        Org o;
        auto name = fmt::format("s{}-{}", run, i);
        o.member = must(conn.query_scalar<Uuid>(kPerson, name), "adding a person");
        o.id = must(conn.query_scalar<Uuid>(kOrg, name), "adding an organisation");
        must(conn.exec(kMember, o.id, o.member), "adding the member");
        must(conn.exec(kActiveOrg, o.id, o.member), "choosing the organisation");
        o.agent = must(conn.query_scalar<Uuid>(kAgent, name, o.member, o.id), "adding an agent");
        o.token = testing::session_token(testing::session_claims(o.member, testing::unix_now() + kDaySeconds), secret,
                                         auth::kSecureSessionCookie);
        world.push_back(std::move(o));
    }

    asio::io_context io;
    std::vector<Received> received(static_cast<std::size_t>(subscribers));
    std::atomic<int> opened{0};
    for (int i = 0; i < subscribers; ++i) {
        const auto& org = world[static_cast<std::size_t>(i % orgs)];
        asio::co_spawn(io, subscribe(port, org.token, received[static_cast<std::size_t>(i)], opened), asio::detached);
    }
    std::thread reader([&] { io.run(); });
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (opened < subscribers && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Appends at a steady rate; each one's time is taken just before its statement, so the delay
    // counted includes the append itself.
    std::unordered_map<std::int64_t, std::pair<Clock::time_point, std::size_t>> appended;
    auto gap = std::chrono::nanoseconds(1'000'000'000 / rate);
    auto next = Clock::now();
    auto stop = next + std::chrono::seconds(seconds);
    for (std::size_t n = 0; Clock::now() < stop; ++n) {
        const auto& org = world[n % world.size()];
        auto at = Clock::now();
        auto seq = must(conn.query_scalar<std::int64_t>(kAppend, org.agent, org.id), "appending");
        appended.emplace(seq, std::make_pair(at, n % world.size()));
        next += gap;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    io.stop();
    reader.join();

    std::vector<std::size_t> per_org(world.size(), 0);
    for (const auto& [seq, what] : appended) ++per_org[what.second];
    std::size_t expected = 0, got = 0;
    std::vector<double> delays;
    for (int i = 0; i < subscribers; ++i) {
        const auto& r = received[static_cast<std::size_t>(i)];
        if (!r.open) continue;
        expected += per_org[static_cast<std::size_t>(i % orgs)];
        for (const auto& [seq, when] : r.frames) {
            auto found = appended.find(seq);
            if (found == appended.end()) continue;
            ++got;
            delays.push_back(std::chrono::duration<double, std::micro>(when - found->second.first).count());
        }
    }
    if (delays.empty()) delays.push_back(0);
    fmt::print("{:>6} {:>6} {:>6} {:>10} {:>10} {:>9.1f} {:>9.1f} {:>9.1f}\n", orgs, subscribers, opened.load(), expected,
               got, bench::percentile_ms(delays, 0.5), bench::percentile_ms(delays, 0.95),
               bench::percentile_ms(delays, 0.99));
    return 0;
}
