// The runner's outbox against a loopback stand-in of nubo-api that answers 200 at once, with 1
// and 16 lanes: journal lines written per second, events delivered per second, completions per
// second (each one synced to disk), and p50/p99 from push to settlement. Run on demand:
//   nubo-bench-outbox [events_per_lane=5000] [completions=200]
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "core/tests/support/http_sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace nubo;
using namespace nubo::remote_runner;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Notes when each event's batch was settled; events carry their push index as text.
struct Timed final : outbox::Deliver {
    std::shared_ptr<outbox::Deliver> inner;
    std::vector<Clock::time_point>* pushed;
    std::vector<double>* settled_ms;
    std::mutex* mutex;  // guards settled_ms
    core::Task<outbox::Receipt> deliver(const Uuid& lease, const outbox::Entry& entry) override {
        auto receipt = co_await inner->deliver(lease, entry);
        auto now = Clock::now();
        if (const auto* events = std::get_if<0>(&entry.body)) {
            std::lock_guard g(*mutex);
            for (const auto& e : *events) {
                auto i = std::stoul(e.text);
                settled_ms->push_back(std::chrono::duration<double, std::milli>(now - (*pushed)[i]).count());
            }
        }
        co_return receipt;
    }
};

fs::path fresh_root() {
    auto root = fs::temp_directory_path() / fmt::format("nubo-bench-outbox-{}", ::getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

Uuid lease_of(std::size_t i) { return core::parse_uuid(fmt::format("00000000-0000-4000-8000-{:012}", i + 1)).value(); }

void run(std::size_t lanes, std::size_t per_lane, std::size_t completions, const std::string& base) {
    // Journal: lines appended per second, one thread per lane, nothing delivered.
    {
        auto root = fresh_root();
        outbox::create_outbox_dir(root / "outbox").value();
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (std::size_t l = 0; l < lanes; ++l) {
            threads.emplace_back([&, l] {
                outbox::Journal journal(root / "outbox", lease_of(l));
                for (std::size_t i = 0; i < per_lane; ++i) {
                    outbox::Entry entry{std::vector<runners::RunnerEvent>{{"text", std::nullopt, "a line of output"}}};
                    journal.append(entry);
                }
            });
        }
        for (auto& t : threads) t.join();
        fmt::print("lanes={:2} journalled  {:>10.0f} lines/s\n", lanes, lanes * per_lane / secs(Clock::now() - start));
        fs::remove_all(root);
    }

    RunnerApi api(base, "bench-token", lease_of(999));
    core::asio::io_context io;
    std::vector<std::thread> threads;
    auto work = core::asio::make_work_guard(io);
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

    // Events: pushed into every lane at once, then each lane's completion awaited.
    {
        auto root = fresh_root();
        std::vector<Clock::time_point> pushed(lanes * per_lane);
        std::vector<double> settled;
        std::mutex mutex;
        auto timed = std::make_shared<Timed>();
        timed->inner = outbox::api_deliverer(api);
        timed->pushed = &pushed;
        timed->settled_ms = &settled;
        timed->mutex = &mutex;
        auto box = outbox::Outbox::open(io.get_executor(), root, timed).value();
        std::atomic<std::size_t> left{lanes};
        std::promise<void> all;
        auto start = Clock::now();
        for (std::size_t l = 0; l < lanes; ++l) {
            auto lane = box.lane(lease_of(l));
            for (std::size_t i = 0; i < per_lane; ++i) {
                auto n = l * per_lane + i;
                pushed[n] = Clock::now();
                lane.push({"text", std::nullopt, std::to_string(n)});
            }
            core::spawn(io.get_executor(), [](outbox::Lane lane, std::atomic<std::size_t>& left, std::promise<void>& all) -> core::Task<void> {
                runners::RunnerCompletion done;  // named: gcc 12 mis-moves a temporary argument inside co_await
                co_await lane.complete(std::move(done));
                if (--left == 0) all.set_value();
            }(lane, left, all));
        }
        all.get_future().wait();
        auto took = secs(Clock::now() - start);
        std::sort(settled.begin(), settled.end());
        auto at = [&](double q) { return settled.empty() ? 0.0 : settled[static_cast<std::size_t>(q * (settled.size() - 1))]; };
        fmt::print("lanes={:2} delivered   {:>10.0f} events/s  push to settlement p50 {:.1f} ms p99 {:.1f} ms\n", lanes,
                   lanes * per_lane / took, at(0.5), at(0.99));
        fs::remove_all(root);
    }

    // Completions: one lease each, `lanes` at a time.
    {
        auto root = fresh_root();
        auto box = outbox::Outbox::open(io.get_executor(), root, outbox::api_deliverer(api)).value();
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> left{lanes};
        std::promise<void> all;
        auto start = Clock::now();
        for (std::size_t l = 0; l < lanes; ++l) {
            core::spawn(io.get_executor(), [](outbox::Outbox box, std::atomic<std::size_t>& next, std::size_t total,
                                              std::atomic<std::size_t>& left, std::promise<void>& all) -> core::Task<void> {
                for (auto i = next++; i < total; i = next++) {
                    runners::RunnerCompletion done;  // named, as above
                    co_await box.complete(lease_of(1000 + i), std::move(done));
                }
                if (--left == 0) all.set_value();
            }(box, next, completions, left, all));
        }
        all.get_future().wait();
        fmt::print("lanes={:2} completions {:>10.0f} /s\n", lanes, completions / secs(Clock::now() - start));
        fs::remove_all(root);
    }
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t per_lane = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    std::size_t completions = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    nubo::testing::HttpSink nubo([](const auto&, std::size_t) { return nubo::testing::HttpSink::answer(200); });
    for (std::size_t lanes : {1, 16}) run(lanes, per_lane, completions, nubo.base());
}
