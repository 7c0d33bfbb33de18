// One claimed job through the driver against a stand-in of the server: refusals with their
// sentences and the workspace key, files on disk, vault references, the lease heartbeat and the
// stops it leads to, the run's events and outcome, and state left unsaved on a checkpointing runner.
#include "agent/src/remote_runner/job_driver.hpp"

#include "agent/src/remote_runner/root.hpp"
#include "agent/src/remote_runner/stop.hpp"
#include "agent/tests/support/children.hpp"
#include "agent/tests/support/fake_nubo.hpp"

#include "shared/src/runners/poll.hpp"

#include "core/crypto/encoding.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace nubo::remote_runner {
namespace {

namespace fs = std::filesystem;
using testing::FakeNubo;

const Uuid kLease = core::parse_uuid("44444444-0000-4000-8000-444444444444").value();
const Uuid kRun = core::parse_uuid("55555555-0000-4000-8000-555555555555").value();
const Uuid kSession = core::parse_uuid("66666666-0000-4000-8000-666666666666").value();
const Uuid kAgent = core::parse_uuid("77777777-0000-4000-8000-777777777777").value();

std::string b64(std::string_view bytes) {
    return core::crypto::base64_encode(core::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

runners::RunnerJob job_of(std::string kind, std::string cli) {
    runners::RunnerJob job;
    job.lease_id = kLease;
    job.run_id = kRun;
    job.session_id = kSession;
    job.agent_id = kAgent;
    job.kind = std::move(kind);
    job.cli = std::move(cli);
    job.model = "model-1";
    job.prompt = "Do the thing";
    job.workspace.key = "sessions/one";
    job.timeout_secs = 3600;
    job.mcp_token = "tool-token-0123456789";
    return job;
}

struct World {
    testing::TempDir root;
    testing::TempDir temp;
    testing::ScopedEnv no_job_user{"WORLD_RUNNER_JOB_UID", std::nullopt};
    testing::ScopedEnv private_temp{"NUBO_PRIVATE_TEMP_ROOT", temp.path().string()};
    std::function<FakeNubo::Response(const testing::Seen&, std::size_t)> on_beat =
        [](const testing::Seen&, std::size_t) { return FakeNubo::answer(204); };
    FakeNubo nubo{[this](const testing::Seen& seen, std::size_t before) { return on_beat(seen, before); }};
    core::Channel<outbox::Msg>::Receiver lane_rx;
    outbox::Lane lane;

    World() : World(core::Channel<outbox::Msg>::make()) {}

    Driver driver(cli::Dispatcher dispatcher = {}, SharedStorage storage = nullptr) {
        DriverTimings timings;
        timings.beat = std::chrono::milliseconds(200);
        timings.beat_timeout = std::chrono::milliseconds(2000);
        return Driver{nubo.api(), root.path(), std::move(storage), nullptr, std::move(dispatcher), timings};
    }

    Result<runners::RunnerCompletion> run(const runners::RunnerJob& job, Driver d) {
        cli::JobContext context;
        context.spawn_sink = cli::new_spawn_sink();
        return testing::run_task(execute_job(std::move(d), job, context, lane, std::make_shared<StageTimes>()));
    }
    runners::RunnerCompletion complete(const runners::RunnerJob& job, Driver d) {
        auto done = run(job, std::move(d));
        EXPECT_TRUE(done) << done.error().what();
        return done ? *done : runners::RunnerCompletion{};
    }
    std::vector<runners::RunnerEvent> events() {
        std::vector<runners::RunnerEvent> out;
        while (auto msg = lane_rx.try_recv())
            if (auto* e = std::get_if<runners::RunnerEvent>(&*msg)) out.push_back(std::move(*e));
        return out;
    }
    std::vector<std::string> beats() {
        std::vector<std::string> out;
        for (const auto& s : nubo.seen())
            if (s.target == "/api/runner/leases/" + core::to_string(kLease) + "/heartbeat") out.push_back(s.body);
        return out;
    }

private:
    explicit World(std::pair<core::Channel<outbox::Msg>::Sender, core::Channel<outbox::Msg>::Receiver> lane_ends)
        : lane_rx(std::move(lane_ends.second)),
          lane(std::make_shared<outbox::Sender>(std::move(lane_ends.first)), kLease) {
        EXPECT_TRUE(prepare_root(root.path()));
    }
};

TEST(JobDriver, RefusalsEndTheJobWithTheirSentenceAndTheWorkspaceKey) {
    struct Case {
        std::string name;
        std::function<void(runners::RunnerJob&, World&)> shape;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"grok", [](runners::RunnerJob& j, World&) { j.cli = "grok"; },
         "local runners support Claude, Codex, Cursor, OpenCode and omp jobs"},
        {"svg image",
         [](runners::RunnerJob& j, World&) { j.images.push_back({core::new_uuid(), "a.svg", "image/svg+xml", b64("<svg/>")}); },
         "unsupported runner image type"},
        {"image one byte too large",
         [](runners::RunnerJob& j, World&) {
             j.images.push_back({core::new_uuid(), "a.png", "image/png", b64(std::string(10'485'761, 'x'))});
         },
         "runner image exceeds 10 MB"},
        {"image not base64",
         [](runners::RunnerJob& j, World&) { j.images.push_back({core::new_uuid(), "a.png", "image/png", "aGk"}); },
         "invalid image data: invalid base64 length 3"},
        {"files over 24 MiB together",
         [](runners::RunnerJob& j, World&) {
             for (std::size_t size : {12'582'912u, 12'582'913u})
                 j.files.push_back({core::new_uuid(), "f.bin", "application/zip", b64(std::string(size, 'x'))});
         },
         "runner attachments exceed the size limit"},
        {"bad skill name", [](runners::RunnerJob& j, World&) { j.skills.push_back({"../x", "body"}); }, "invalid file name"},
        {"traversing key", [](runners::RunnerJob& j, World&) { j.workspace.key = "a/../b"; }, "invalid workspace key"},
        {"link at the workspace",
         [](runners::RunnerJob& j, World& w) {
             j.workspace.key = "x";
             fs::create_symlink(w.temp.path(), w.root.path() / "workspaces" / "x");
         },
         "workspace path contains a symlink"},
        {"setup scan off an aside",
         [](runners::RunnerJob& j, World&) { j.setup_scan = nubo::setup_scan::ScanRequest{}; },
         "setup suggestions only run on their owner's own Mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto job = job_of("task", "claude");
        c.shape(job, w);
        auto done = w.complete(job, w.driver());
        EXPECT_EQ(done.exit_code, 1);
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(done.workspace_key, job.workspace.key);
        EXPECT_FALSE(done.retryable);
        EXPECT_TRUE(done.steered.empty());
    }
}

TEST(JobDriver, AGrokTurnFailsAfterItsWorkspaceWasMade) {
    World w;
    auto job = job_of("turn", "grok");
    auto done = w.complete(job, w.driver());
    EXPECT_EQ(done.error, "local runners support Claude, Codex, Cursor, OpenCode and omp jobs");
    EXPECT_TRUE(fs::is_directory(w.root.path() / "workspaces" / "sessions" / "one"));
}

TEST(JobDriver, AttachmentsOfOneNameBothReachTheDiskInAnOwnerOnlyFolder) {
    World w;
    auto job = job_of("task", "claude");
    auto first = core::new_uuid(), second = core::new_uuid();
    job.files.push_back({first, "notes.txt", "text/plain", b64("one")});
    job.files.push_back({second, "notes.txt", "text/plain", b64("two")});
    std::string prompt;
    auto done = w.complete(job, w.driver([&](cli::CliOptions options, std::string) -> core::Task<Result<cli::CliResult>> {
        prompt = options.prompt;
        co_return cli::CliResult{};
    }));
    EXPECT_EQ(done.error, std::nullopt);
    auto folder = w.root.path() / "uploads" / core::to_string(kRun);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const auto& [id, text] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
        auto path = folder / (core::to_string(id) + "-notes.txt");
        std::ifstream in(path);
        std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, text) << path;
        EXPECT_NE(prompt.find("- " + path.string() + " (text/plain)"), std::string::npos) << prompt;
    }
}

TEST(JobDriver, AVaultReferenceWithoutOpAnywhereNamesTheMissingProgram) {
    World w;
    testing::TempDir empty;
    testing::ScopedEnv path("PATH", empty.path().string());
    if (fs::exists("/opt/homebrew/bin/op") || fs::exists("/usr/local/bin/op")) GTEST_SKIP() << "op is installed here";
    auto job = job_of("task", "claude");
    job.vault_refs["NAME"] = "op://vault/item/field";
    auto done = w.complete(job, w.driver());
    ASSERT_TRUE(done.error);
    EXPECT_TRUE(done.error->starts_with(
        "Vault reference for NAME could not be read: the 1Password CLI (op) is not installed on this Mac."))
        << *done.error;
}

// A folder on PATH whose "op" is the fake.
struct FakeOp {
    testing::TempDir bin;
    testing::TempDir run;
    std::optional<testing::ScopedEnv> path;
    std::optional<testing::ScopedEnv> sleep;
    std::optional<testing::ScopedEnv> pidfile;
    explicit FakeOp(bool sleeps) {
        fs::create_symlink(testing::fixture("fake_op"), bin.path() / "op");
        path.emplace("PATH", bin.path().string() + ":/usr/bin:/bin");
        if (sleeps) {
            sleep.emplace("FAKE_OP_SLEEP", "60");
            pidfile.emplace("FAKE_OP_PIDFILE", (run.path() / "pid").string());
        }
    }
    pid_t pid() const {
        std::ifstream in(run.path() / "pid");
        pid_t p = 0;
        in >> p;
        return p;
    }
    // Gone, or a zombie nobody reaped yet.
    bool gone() const {
        for (int i = 0; i < 50; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
            std::string line;
            if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST(JobDriver, VaultValuesReachTheRunAndAreMaskedInItsEvents) {
    World w;
    FakeOp op(false);
    auto job = job_of("task", "claude");
    job.vault_refs["DB_PASSWORD"] = "op://vault/db/password";
    std::optional<std::string> seen;
    auto done = w.complete(job, w.driver([&](cli::CliOptions options, std::string) -> core::Task<Result<cli::CliResult>> {
        seen = options.extra_env["DB_PASSWORD"];
        options.events->send(cli::stream::ToolResult{"Bash", "password is op-secret-value"});
        co_return cli::CliResult{"said op-secret-value", "sess-9", std::nullopt, 0.5, {}, 0};
    }));
    EXPECT_EQ(seen, "op-secret-value");
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_EQ(done.output, "said [REDACTED]");
    EXPECT_EQ(done.session_id, "sess-9");
    auto events = w.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (runners::RunnerEvent{"result", "Bash", "password is [REDACTED]"}));
}

TEST(JobDriver, StopsEndTheWorkAndItsChildren) {
    struct Case {
        std::string name;
        std::string kind;
        std::uint64_t timeout_secs;
        unsigned beat_status;
        bool pause;
        std::string error;
        bool retryable;
    };
    for (const auto& c : {Case{"lease gone", "turn", 3600, 404, false, "runner lease was cancelled or revoked", false},
                          Case{"time limit", "turn", 1, 204, false, "runner job timed out", false},
                          Case{"update pause", "turn", 3600, 204, true, "Paused while Nubo restarted for an update", true}}) {
        SCOPED_TRACE(c.name);
        World w;
        FakeOp op(true);
        w.on_beat = [&](const testing::Seen&, std::size_t) { return FakeNubo::answer(c.beat_status); };
        auto job = job_of(c.kind, "claude");
        job.timeout_secs = c.timeout_secs;
        job.vault_refs["NAME"] = "op://vault/item/field";
        if (c.pause) {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                UPDATE_PAUSE.store(true);
                update_notify::notify().notify_waiters();
            }).detach();
        }
        auto done = w.complete(job, w.driver());
        UPDATE_PAUSE.store(false);
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(done.retryable, c.retryable);
        EXPECT_TRUE(op.gone());
    }
}

TEST(JobDriver, TheFirstBeatComesAfterOneIntervalAndSaysWhetherTheJobSteers) {
    World w;
    FakeOp op(true);
    w.on_beat = [](const testing::Seen&, std::size_t) { return FakeNubo::answer(404); };
    auto job = job_of("turn", "claude");
    job.vault_refs["NAME"] = "op://vault/item/field";
    auto started = std::chrono::steady_clock::now();
    auto done = w.complete(job, w.driver());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(w.beats(), std::vector<std::string>{R"({"steer":false,"delivered":[]})"});
}

// Takes every steering message for `how_long`, long enough for several beats to list the same one.
core::Task<Result<cli::CliResult>> take_steers(cli::CliOptions options, std::vector<std::string>* taken,
                                               std::chrono::milliseconds how_long) {
    auto rx = options.steer.take();
    auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        if (auto steer = rx->try_recv()) {
            taken->push_back(steer->text);
            steer->answer(true);
        }
        boost::asio::steady_timer t(co_await core::asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await t.async_wait(core::asio::use_awaitable);
    }
    co_return cli::CliResult{};
}

TEST(JobDriver, AFollowUpIsDeliveredOnceAndListedAsSteered) {
    World w;
    auto id = core::new_uuid();
    w.on_beat = [&](const testing::Seen&, std::size_t) {
        runners::LeaseSteers steers;
        steers.steers.push_back({id, "also this", false});
        return FakeNubo::answer(200, core::json::to_text(steers));
    };
    auto job = job_of("task", "claude");
    std::vector<std::string> taken;
    // The run is a coroutine of its own: the lambda's captures would not outlive its first wait.
    auto done = w.complete(job, w.driver([&taken](cli::CliOptions options, std::string) {
        return take_steers(std::move(options), &taken, std::chrono::milliseconds(1200));
    }));
    EXPECT_EQ(taken, std::vector<std::string>{"also this"});
    EXPECT_EQ(done.steered, std::vector<Uuid>{id});
    auto beats = w.beats();
    ASSERT_GE(beats.size(), 3u);
    EXPECT_EQ(beats.front(), R"({"steer":true,"delivered":[]})");
    auto reported = std::ranges::count(beats, R"({"steer":true,"delivered":[")" + core::to_string(id) + R"("]})");
    EXPECT_EQ(reported, 1);
}

struct FailingStorage final : RunnerStorage {
    bool has_codex() const override { return false; }
    bool has_cursor() const override { return false; }
    fs::path memory_dir() const override { return "/nonexistent/memory"; }
    core::Task<Result<>> checkpoint(std::optional<std::string>, std::optional<std::vector<std::string>>,
                                    std::chrono::system_clock::time_point) override {
        co_return fail("upload refused");
    }
};

TEST(JobDriver, StateLeftUnsavedOnACheckpointingRunnerIsAnErrorNotACompletion) {
    World w;
    auto job = job_of("task", "claude");
    auto done = w.run(job, w.driver([](cli::CliOptions, std::string) -> core::Task<Result<cli::CliResult>> {
        co_return cli::CliResult{};
    }, std::make_shared<FailingStorage>()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().what(), "runner stopped with uncheckpointed Claude session state: upload refused");
}

TEST(JobDriver, TheLeaseGoneMessageTellsASleepingDevice) {
    using std::chrono::seconds;
    struct Case {
        seconds wall, mono, since_start, limit;
        std::string_view error;
    };
    for (const auto& c : {Case{seconds(7300), seconds(100), seconds(7400), seconds(3600),
                               "run reached its time limit while this device was asleep"},
                          Case{seconds(700), seconds(100), seconds(800), seconds(3600),
                               "runner lease ended while this device was asleep, so the run was stopped"},
                          Case{seconds(160), seconds(100), seconds(800), seconds(3600), "runner lease was cancelled or revoked"},
                          Case{seconds(0), seconds(100), seconds(0), seconds(3600), "runner lease was cancelled or revoked"}}) {
        EXPECT_EQ(lease_gone_error(c.wall, c.mono, c.since_start, c.limit), c.error) << c.wall.count();
    }
}

TEST(JobDriver, OutagesWarnAtTheirStartThenEveryFiveMinutes) {
    for (auto [secs, due] : {std::pair{0, true}, {29, true}, {30, false}, {299, false}, {300, true}, {314, true},
                             {315, false}, {600, true}}) {
        EXPECT_EQ(outage_warning_due(std::chrono::seconds(secs)), due) << secs;
    }
}

TEST(JobDriver, OnlyConversationsAndQuestsThatAreNotLeanSteer) {
    struct Case {
        std::string kind, cli;
        bool lean, steers;
    };
    for (const auto& c : {Case{"task", "claude", false, true}, Case{"direct", "codex", false, true},
                          Case{"followup", "omp", false, true}, Case{"task", "claude", true, false},
                          Case{"task", "grok", false, false}, Case{"turn", "claude", false, false}}) {
        auto job = job_of(c.kind, c.cli);
        job.lean = c.lean;
        EXPECT_EQ(steering_on(job), c.steers) << c.kind << " " << c.cli;
    }
}

}  // namespace
}  // namespace nubo::remote_runner
