// The tool server front's round trip, the way the stdio tool server runs it: a request line is
// parsed, Server::jsonrpc answers it on a single-threaded runtime, and the answer is written out
// as a compact JSON line. Every tools/list and every tools/call builds the caller's tool list
// afresh; the first figure is that cost alone.
//   nubo-bench-mcp [CALLS=20000]
// Measures a call refused because its tool is not in the caller's list (set_powers without
// manage_powers), an index-mode find_tools search, an index-mode tools/list and a full tools/list.
#include "agent/src/world/mcp/server.hpp"
#include "bench/support.hpp"
#include "core/json/parse.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nubo;
using Clock = std::chrono::steady_clock;

struct Figures {
    double per_second;
    double p50_us;
    double p99_us;
    std::size_t bytes;
};

template <class F>
Figures measure(int calls, F&& once) {
    std::vector<double> took;
    took.reserve(calls);
    std::size_t bytes = 0;
    for (int i = 0; i < calls / 10; ++i) bytes = once();  // warm-up
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        bytes = once();
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(took.begin(), took.end());
    auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))]; };
    return {calls / total, at(0.50), at(0.99), bytes};
}

void print(std::string_view what, const Figures& f) {
    fmt::print("{:<34} {:>9.0f}/s   p50 {:>7.1f} us   p99 {:>7.1f} us   {:>7} bytes\n", what, f.per_second, f.p50_us,
               f.p99_us, f.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 20'000;
    if (calls <= 0) bench::die("usage: nubo-bench-mcp [CALLS]");

    mcp::Server server;
    server.agent.owner_user_id = Uuid{};
    server.agent.revoked_powers = {"manage_powers"};

    core::asio::io_context io;
    auto round_trip = [&](std::string_view line) {
        std::string out;
        core::asio::co_spawn(
            io,
            [&]() -> core::Task<void> {
                auto doc = core::json::parse(line, core::json::Repeats::last_wins);
                if (!doc) bench::die("the request does not parse");
                if (auto answer = co_await server.jsonrpc(std::move(doc->value()))) out = answer->dump() + "\n";
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        io.restart();
        io.run();
        return out.size();
    };

    fmt::print("{} calls each, one thread, {} tools listed in a main turn\n", calls, server.listed_tools().size());
    print("list build alone (listed_tools)", measure(calls, [&] { return server.listed_tools().size(); }));
    print("tools/call refused (not listed)",
          measure(calls, [&] {
              return round_trip(
                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_powers","arguments":{"agent":"me"}}})");
          }));
    print("tools/call find_tools (index)",
          measure(calls, [&] {
              return round_trip(
                  R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"find_tools","arguments":{"query":"channel thread"},"_meta":{"nubo/tools":"index"}}})");
          }));
    print("tools/list (index)", measure(calls, [&] {
              return round_trip(
                  R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"nubo/tools":"index"}}})");
          }));
    print("tools/list (full)",
          measure(calls, [&] { return round_trip(R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{}})"); }));
    print("ping (no list)",
          measure(calls, [&] { return round_trip(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"); }));
    return 0;
}
