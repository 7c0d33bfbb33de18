// Nothing journalled is lost when the runner is killed: a process of ours fills a lane while the
// server is out of reach and is killed as soon as the completion is on disk; the real runner then
// starts on that root and delivers it all.
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "agent/tests/support/agent_program.hpp"
#include "agent/tests/support/fake_nubo.hpp"

#include "core/json/writer.hpp"
#include "core/tests/support/program_process.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

namespace nubo::remote_runner::outbox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const Uuid kLease = core::parse_uuid("44444444-0000-4000-8000-444444444444").value();
constexpr const char* kRootVariable = "NUBO_OUTBOX_CRASH_ROOT";

struct Unreachable final : Deliver {
    core::Task<Receipt> deliver(const Uuid&, const Entry&) override { co_return Failed{Error("connection refused")}; }
};

runners::RunnerCompletion the_completion() {
    runners::RunnerCompletion done;
    done.output = "all done";
    done.workspace_key = "agents/a";
    done.exit_code = 0;
    return done;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Run by the test below in a process of its own, which it kills.
TEST(OutboxCrash, DISABLED_FillsALaneUntilKilled) {
    const char* root = std::getenv(kRootVariable);
    ASSERT_NE(root, nullptr);
    core::asio::io_context io;
    auto outbox = Outbox::open(io.get_executor(), root, std::make_shared<Unreachable>()).value();
    auto lane = outbox.lane(kLease);
    for (int i = 0; i < 150; ++i) lane.push({"text", std::nullopt, "e" + std::to_string(i)});
    core::spawn(io.get_executor(), lane.complete(the_completion()));
    io.run_for(std::chrono::seconds(60));
}

TEST(OutboxCrash, ARestartedRunnerDeliversWhatAKilledOneJournalled) {
    testing::TempDir dir;
    auto root = dir.path() / "root";
    fs::create_directories(root);
    auto journal = root / "outbox" / (core::to_string(kLease) + ".jsonl");
    {
        testing::ProgramProcess filler(fs::read_symlink("/proc/self/exe").string(), {{kRootVariable, root.string()}}, {},
                                       {"--gtest_also_run_disabled_tests", "--gtest_filter=OutboxCrash.DISABLED_FillsALaneUntilKilled"});
        auto until = Clock::now() + std::chrono::seconds(30);
        while (read_file(journal).find(R"("type":"completion")") == std::string::npos && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        filler.signal(SIGKILL);
        filler.wait_exit();
    }
    ASSERT_NE(read_file(journal).find(R"("type":"completion")"), std::string::npos);

    std::mutex mutex;  // guards completed
    bool completed = false;
    testing::FakeNubo nubo([&](const testing::Seen& s, std::size_t) {
        if (s.target.ends_with("/complete")) {
            std::lock_guard g(mutex);
            completed = true;
        }
        if (s.target.ends_with("/poll")) return testing::FakeNubo::answer(200, R"({"status":"online"})");
        if (s.target.ends_with("/stream")) return testing::FakeNubo::answer(404);
        return testing::FakeNubo::answer(200);
    });
    testing::ProgramProcess runner(testing::agent_binary(),
                                   {{"WORLD_RUNNER_URL", nubo.base()},
                                    {"WORLD_RUNNER_ID", core::to_string(testing::FakeNubo::kRunner)},
                                    {"WORLD_RUNNER_TOKEN", testing::FakeNubo::kToken},
                                    {"WORLD_RUNNER_ROOT", root.string()},
                                    {"HOME", dir.path().string()},
                                    {"NO_COLOR", "1"}},
                                   {}, {"runner"});
    ASSERT_TRUE(runner.wait_for("Delivering runner updates queued before a restart")) << runner.output();
    auto until = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard g(mutex);
            if (completed) break;
        }
        ASSERT_LT(Clock::now(), until) << runner.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    until = Clock::now() + std::chrono::seconds(5);
    while (!fs::is_empty(root / "outbox") && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_empty(root / "outbox"));
    runner.signal(SIGTERM);
    runner.wait_exit();

    auto out = runner.output();
    auto line = out.substr(out.find("Delivering runner updates queued before a restart"));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("completed=true"), std::string::npos) << line;

    std::vector<std::string> first_seen;
    std::size_t completes = 0;
    for (const auto& s : nubo.seen()) {
        if (s.target.ends_with("/events")) {
            EXPECT_EQ(completes, 0u) << "events after the completion";
            auto events = nlohmann::ordered_json::parse(s.body)["events"];
            EXPECT_LE(events.size(), 100u);
            for (const auto& e : events) {
                std::vector<std::string> keys;
                for (const auto& [k, v] : e.items()) keys.push_back(k);
                EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "tool"}));
                auto text = e["text"].get<std::string>();
                if (std::find(first_seen.begin(), first_seen.end(), text) == first_seen.end()) first_seen.push_back(text);
            }
        } else if (s.target.ends_with("/complete")) {
            ++completes;
            EXPECT_EQ(nlohmann::json::parse(s.body), core::json::to_value(the_completion()));
        } else if (s.target.ends_with("/poll") && completes == 0) {
            auto beat = nlohmann::json::parse(s.body)["heartbeat"];
            if (!beat.is_null()) {
                EXPECT_EQ(beat["leases"], nlohmann::json::array({core::to_string(kLease)}));
            }
        }
    }
    EXPECT_EQ(completes, 1u);
    ASSERT_EQ(first_seen.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(first_seen[i], "e" + std::to_string(i));
}

}  // namespace
}  // namespace nubo::remote_runner::outbox
