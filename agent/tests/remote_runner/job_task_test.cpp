// The job task: one completion for whatever the job's work gives back, its outcome in the metrics,
// and the slot, table entry and gauge given back however the hand-off went.
#include "agent/src/remote_runner/job_task.hpp"

#include "shared/src/telemetry/metrics.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

using Clock = std::chrono::steady_clock;
const Uuid kLease = core::parse_uuid("22222222-0000-4000-8000-222222222222").value();
const Uuid kSession = core::parse_uuid("33333333-0000-4000-8000-333333333333").value();

// Keeps every completion; never answers while `down`.
struct Completions final : outbox::Deliver {
    std::mutex mutex;  // guards got
    std::vector<runners::RunnerCompletion> got;
    bool down = false;
    core::Task<outbox::Receipt> deliver(const Uuid&, const outbox::Entry& entry) override {
        if (down) co_return outbox::Failed{Error("connection refused")};
        std::lock_guard g(mutex);
        if (entry.is_completion()) got.push_back(std::get<1>(entry.body));
        co_return outbox::Delivered{};
    }
};

void metrics_on() {
    if (telemetry::metrics_on()) return;
    boost::asio::io_context never_run;  // metrics on, no push
    testing::ScopedEnv url("WORLD_METRICS_URL", "http://127.0.0.1:1");
    telemetry::start("runner", never_run);
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

struct Ran {
    std::optional<runners::RunnerCompletion> completion;
    std::optional<Error> fatal;
    std::optional<Uuid> session_temp;
    bool freed = false;
    Clock::duration took{};
};

// Runs one job task to its end on a fresh outbox, with `execute` as the job's work.
Ran run_job(const std::string& kind, const std::string& cli, Result<std::optional<cli::JobUid>> uid,
            std::function<Result<runners::RunnerCompletion>()> work, bool down = false) {
    testing::TempDir root;
    core::asio::io_context io;
    auto deliver = std::make_shared<Completions>();
    deliver->down = down;
    auto box = outbox::Outbox::open(io.get_executor(), root.path(), deliver).value();
    auto running = std::make_shared<RunningJobs>();
    auto done = std::make_shared<core::Notify>();
    auto [fatal_tx, fatal_rx] = core::Channel<Error>::make();
    auto slot = std::make_shared<int>(0);
    std::weak_ptr<int> slot_seen = slot;

    runners::RunnerJob job;
    job.lease_id = kLease;
    job.session_id = kSession;
    job.kind = kind;
    job.cli = cli;
    job.workspace.key = "agents/a";
    running->add(kLease, job.workspace.key);
    Ran ran;
    Execute execute = [&](const runners::RunnerJob&, cli::JobContext context, outbox::Lane,
                          SharedStageTimes times) -> core::Task<Result<runners::RunnerCompletion>> {
        ran.session_temp = context.session_temp;
        std::lock_guard g(times->mutex);
        times->run_ms = 7;
        co_return work();
    };
    auto lane = box.lane(kLease);
    JobStart start{slot, std::move(uid), 12, job, lane, std::move(fatal_tx), running, done};
    slot.reset();
    auto began = Clock::now();
    core::asio::co_spawn(io, job_task(std::move(start), execute), [&](std::exception_ptr) {
        ran.took = Clock::now() - began;
        io.stop();
    });
    io.run_for(std::chrono::seconds(40));
    ran.freed = running->empty() && slot_seen.expired();
    if (auto e = fatal_rx.try_recv()) ran.fatal = std::move(*e);
    std::lock_guard g(deliver->mutex);
    if (!deliver->got.empty()) ran.completion = deliver->got.front();
    return ran;
}

TEST(JobTask, ReportsOneCompletionForWhateverTheWorkGaveBack) {
    metrics_on();
    auto finished = [](std::int32_t exit_code, std::optional<std::string> error) {
        return [=]() -> Result<runners::RunnerCompletion> {
            runners::RunnerCompletion c;
            c.output = "said";
            c.exit_code = exit_code;
            c.error = error;
            c.workspace_key = "agents/a";
            return c;
        };
    };
    struct Case {
        std::string cli;  // tells the cases apart in the metrics
        std::string kind;
        Result<std::optional<cli::JobUid>> uid;
        std::function<Result<runners::RunnerCompletion>()> work;
        std::string outcome;
        std::optional<std::string> error;
        bool fatal;
    } cases[] = {
        {"ok", "quick", std::optional<cli::JobUid>(), finished(0, std::nullopt), "ok", std::nullopt, false},
        {"exit2", "turn", std::optional<cli::JobUid>(), finished(2, std::nullopt), "failed", std::nullopt, false},
        {"erred", "direct", std::optional<cli::JobUid>(), finished(0, "it went wrong"), "failed", "it went wrong", false},
        {"crash", "turn", std::optional<cli::JobUid>(), [] { return Result<runners::RunnerCompletion>(fail("disk vanished")); },
         "crashed", "disk vanished", true},
        {"uid", "turn", std::unexpected(Error("no uid").add_context("job uid setup failed")),
         [] { return Result<runners::RunnerCompletion>(fail("never run")); }, "failed", "job uid setup failed: no uid", false},
    };
    for (auto& c : cases) {
        auto ran = run_job(c.kind, c.cli, std::move(c.uid), c.work);
        ASSERT_TRUE(ran.completion) << c.cli;
        EXPECT_EQ(ran.completion->error, c.error) << c.cli;
        bool built = c.outcome == "crashed" || c.cli == "uid";
        EXPECT_EQ(ran.completion->exit_code, built ? 1 : (c.cli == "exit2" ? 2 : 0)) << c.cli;
        EXPECT_EQ(ran.completion->retryable, built) << c.cli;
        EXPECT_EQ(ran.completion->workspace_key, "agents/a") << c.cli;
        EXPECT_EQ(ran.fatal.has_value(), c.fatal) << c.cli;
        if (c.cli != "uid") {
            EXPECT_EQ(ran.session_temp.has_value(), c.kind != "turn") << c.cli;
        }
        EXPECT_TRUE(ran.freed) << c.cli;
        auto text = telemetry::render();
        EXPECT_TRUE(has(text, "runner_jobs_total{kind=\"" + c.kind + "\",cli=\"" + c.cli + "\",outcome=\"" + c.outcome + "\"} 1"))
            << c.cli << "\n" << text;
    }
    auto text = telemetry::render();
    for (const char* kind : {"quick", "turn", "direct"})
        EXPECT_TRUE(has(text, std::string("runner_jobs_running{kind=\"") + kind + "\"} 0")) << kind << "\n" << text;
}

TEST(JobTask, ALaneThatNeverAcknowledgesHoldsTheJobForThirtySeconds) {
    auto ran = run_job("turn", "held", std::optional<cli::JobUid>(),
                       [] { return Result<runners::RunnerCompletion>(runners::RunnerCompletion{}); }, true);
    EXPECT_GE(ran.took, kHandOffLimit);
    EXPECT_LT(ran.took, kHandOffLimit + std::chrono::seconds(3));
    EXPECT_TRUE(ran.freed);
}

}  // namespace
}  // namespace nubo::remote_runner
