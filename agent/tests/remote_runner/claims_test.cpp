// Asking for work: the combined poll and, on a server without it, the separate heartbeat and claims.
#include "agent/src/remote_runner/api.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "shared/src/runners/poll.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

using testing::FakeNubo;
using testing::LogCapture;
using testing::run_task;
using testing::Seen;

constexpr std::string_view kNoCombinedPoll =
    "Nubo API has no combined runner poll yet, claiming with separate requests until restart";
constexpr std::string_view kNoShell = "Nubo API does not support shell commands yet, shell claiming disabled until restart";
constexpr std::string_view kNoTerminal = "Nubo API does not support terminals yet, terminal claiming disabled until restart";

std::string job_for(const Uuid& runner) {
    return R"({"lease_id":"11111111-0000-4000-8000-111111111111","run_id":"22222222-0000-4000-8000-222222222222",)"
           R"("session_id":"33333333-0000-4000-8000-333333333333","agent_id":"44444444-0000-4000-8000-444444444444",)"
           R"("runner_id":")" + core::to_string(runner) + R"(","kind":"turn","cli":"claude","model":"sonnet",)"
           R"("prompt":"hello","workspace":{"key":"agents/a","create":false},"resume":false,"fork":false,)"
           R"("lean":true,"max_turns":40,"timeout_secs":3600,"fast":false,"mcp_token":"tok"})";
}
constexpr const char* kTerminal = R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80,"rows":24,"kind":"shell"})";

// A route table of the stand-in: each path's answer, 404 for the rest.
FakeNubo::Handler routes(const FakeNubo& nubo, std::map<std::string, std::pair<unsigned, std::string>> table) {
    return [&nubo, table = std::move(table)](const Seen& s, std::size_t) {
        for (const auto& [path, answer] : table)
            if (s.target == nubo.runner_path(path)) return FakeNubo::answer(answer.first, answer.second);
        return FakeNubo::answer(404);
    };
}

struct Stand {
    explicit Stand(std::map<std::string, std::pair<unsigned, std::string>> table)
        : nubo([this](const Seen& s, std::size_t n) { return handler(s, n); }) {
        handler = routes(nubo, std::move(table));
    }
    FakeNubo::Handler handler;
    FakeNubo nubo;
};

runners::RunnerPoll full_poll() {
    runners::RunnerPoll poll;
    poll.heartbeat = runners::RunnerHeartbeat{};
    poll.kinds = {"turn", "aside", "direct", "quick", "action", "task", "followup", "review", "publish"};
    poll.shell = true;
    poll.terminal = true;
    return poll;
}

TEST(SeparatePoll, FallsBackWhenTheCombinedPollIsMissingAndDropsMissingClaimRoutes) {
    PLAIN_BODIES.store(false);
    LogCapture log;
    Stand stand({{"/heartbeat", {200, R"({"status":"online"})"}}, {"/claim", {204, ""}}});
    auto api = stand.nubo.api();
    ClaimSwitches switches;
    auto poll = full_poll();

    auto polled = run_task(api.poll_with(poll, switches));
    ASSERT_TRUE(polled) << polled.error().what();
    EXPECT_EQ(polled->status, "online");
    EXPECT_FALSE(polled->job || polled->shell || polled->terminal || polled->retry);
    EXPECT_FALSE(switches.combined || switches.shell || switches.terminal);
    for (auto line : {kNoCombinedPoll, kNoShell, kNoTerminal}) EXPECT_EQ(log.with_message(line).size(), 1u) << line;

    std::map<std::string, Seen> by_path;
    for (const auto& s : stand.nubo.seen()) by_path[s.target] = s;
    ASSERT_EQ(by_path.size(), 5u);
    auto heartbeat = nlohmann::json::parse(by_path[stand.nubo.runner_path("/heartbeat")].body);
    EXPECT_TRUE(heartbeat["capabilities"].is_object());
    EXPECT_EQ(heartbeat["leases"], nlohmann::json::array());
    EXPECT_EQ(by_path[stand.nubo.runner_path("/claim")].body,
              R"({"kinds":["turn","aside","direct","quick","action","task","followup","review","publish"]})");
    EXPECT_EQ(by_path[stand.nubo.runner_path("/shell/claim")].body, "");

    // From now on: no combined poll, no shell or terminal claim, no further notices.
    poll.shell = switches.shell;
    poll.terminal = switches.terminal;
    ASSERT_TRUE(run_task(api.poll_with(poll, switches)));
    auto targets = stand.nubo.targets();
    ASSERT_EQ(targets.size(), 7u);
    EXPECT_EQ(targets[5], stand.nubo.runner_path("/heartbeat"));
    EXPECT_EQ(targets[6], stand.nubo.runner_path("/claim"));
    for (auto line : {kNoCombinedPoll, kNoShell, kNoTerminal}) EXPECT_EQ(log.with_message(line).size(), 1u) << line;
}

TEST(SeparatePoll, SendsNothingWithoutHeartbeatOrWorkAndNoClaimsWhilePaused) {
    Stand stand({{"/heartbeat", {200, R"({"status":"paused"})"}}});
    auto api = stand.nubo.api();
    ClaimSwitches switches;
    auto idle = run_task(api.poll_separately(runners::RunnerPoll{}, switches));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, "online");
    EXPECT_TRUE(stand.nubo.seen().empty());

    auto paused = run_task(api.poll_separately(full_poll(), switches));
    ASSERT_TRUE(paused);
    EXPECT_EQ(*paused, runners::RunnerPolled{"paused"});
    EXPECT_EQ(stand.nubo.targets(), std::vector<std::string>{stand.nubo.runner_path("/heartbeat")});
}

TEST(SeparatePoll, EachClaimFailsOnItsOwn) {
    const auto other_runner = core::parse_uuid("99999999-0000-4000-8000-999999999999").value();
    struct Case {
        const char* name;
        std::pair<unsigned, std::string> claim, shell, terminal;
        bool job, terminal_claimed, retry, shell_on;
        std::string warning, error;
    } cases[] = {
        {"a job, no shell command, a terminal", {200, job_for(FakeNubo::kRunner)}, {204, ""}, {200, kTerminal},
         true, true, false, true, "", ""},
        {"no job and a terminal", {204, ""}, {204, ""}, {200, kTerminal}, false, true, false, true, "", ""},
        {"a job of another runner", {200, job_for(other_runner)}, {204, ""}, {204, ""}, false, false, true, true,
         "Runner claim failed", "claimed job belongs to another runner"},
        {"the job claim refused", {503, ""}, {204, ""}, {204, ""}, false, false, true, true, "Runner claim failed",
         "runner claim returned 503 Service Unavailable"},
        {"a job that does not read", {200, R"({"kind":"turn"})"}, {204, ""}, {204, ""}, false, false, true, true,
         "Runner claim failed", "invalid runner job: $: missing field \"lease_id\" at line 1, column 1"},
        {"the shell claim refused", {204, ""}, {500, ""}, {204, ""}, false, false, false, true, "Shell claim failed",
         "shell claim returned 500 Internal Server Error"},
        {"a shell command that does not read", {204, ""}, {200, "{}"}, {204, ""}, false, false, false, true,
         "Shell claim failed", "invalid shell job: $: missing field \"id\" at line 1, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Stand stand({{"/heartbeat", {200, R"({"status":"online"})"}},
                     {"/claim", c.claim},
                     {"/shell/claim", c.shell},
                     {"/terminal/claim", c.terminal}});
        auto api = stand.nubo.api();
        ClaimSwitches switches;
        auto polled = run_task(api.poll_separately(full_poll(), switches));
        ASSERT_TRUE(polled) << polled.error().what();
        EXPECT_EQ(polled->job.has_value(), c.job);
        EXPECT_EQ(polled->terminal.has_value(), c.terminal_claimed);
        EXPECT_EQ(polled->retry, c.retry);
        EXPECT_EQ(switches.shell, c.shell_on);
        if (!c.warning.empty()) {
            auto warned = log.with_message(c.warning);
            ASSERT_EQ(warned.size(), 1u);
            EXPECT_EQ(warned[0].fields["error"], c.error);
        }
    }

    // A shell claim that cannot reach the server is only logged; shell claiming stays on.
    LogCapture log;
    RunnerApi unreachable("http://127.0.0.1:1", "t", FakeNubo::kRunner);
    ClaimSwitches switches;
    runners::RunnerPoll shell_only;
    shell_only.shell = true;
    auto polled = run_task(unreachable.poll_separately(shell_only, switches));
    ASSERT_TRUE(polled);
    EXPECT_TRUE(switches.shell);
    auto warned = log.with_message("Shell claim failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].fields["error"].starts_with("shell claim failed: ")) << warned[0].fields["error"];
}

TEST(SeparatePoll, AFailedHeartbeatFailsThePollAndClaimsNothing) {
    Stand stand({{"/heartbeat", {200, "{}"}}});
    auto api = stand.nubo.api();
    ClaimSwitches switches;
    auto polled = run_task(api.poll_separately(full_poll(), switches));
    ASSERT_FALSE(polled);
    EXPECT_EQ(stand.nubo.seen().size(), 1u);
}

TEST(CombinedPoll, ReadsTheAnswerAndRefusesWhatIsNotThisRunners) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::string outcome;
    } cases[] = {
        {"an answer with a job", 200, R"({"status":"online","job":)" + job_for(FakeNubo::kRunner) + "}", "job"},
        {"no route", 405, "", "none"},
        {"a job of another runner", 200,
         R"({"status":"online","job":)" + job_for(core::parse_uuid("99999999-0000-4000-8000-999999999999").value()) + "}",
         "claimed job belongs to another runner"},
        {"an answer that does not read", 200, R"({"job":null})",
         "invalid runner poll: $: missing field \"status\" at line 1, column 1"},
        {"refused", 502, "", "runner poll returned 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNubo nubo([&](const auto&, std::size_t) { return FakeNubo::answer(c.status, c.body); });
        auto polled = run_task(nubo.api().poll(runners::RunnerPoll{}));
        std::string got = !polled ? polled.error().what() : !*polled ? "none" : (*polled)->job ? "job" : "answer";
        EXPECT_EQ(got, c.outcome);
    }
}

}  // namespace
}  // namespace nubo::remote_runner
