// The back-end's events on their way to the server: what people see of each one, redacted and
// clipped; the session id and children kept for the driver; usage thinned to one per 5 s.
#include "agent/src/remote_runner/event_forwarder.hpp"

#include "agent/src/cli/process_tree.hpp"

#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace nubo::remote_runner {
namespace {

using namespace cli::stream;

const redaction::Redactor kRedactor(std::vector<std::string>{"tok-secret-123"});

TEST(EventForwarder, EachEventBecomesAtMostOneClippedRedactedRecord) {
    struct Case {
        std::string name;
        cli::StreamEvent event;
        bool timing;
        std::optional<runners::RunnerEvent> record;
    };
    const std::vector<Case> cases = {
        {"session", SessionStarted{"s-1"}, false, runners::RunnerEvent{"text", {}, "Session started: s-1"}},
        {"child", ChildStarted{42}, true, std::nullopt},
        {"tool call", ToolCall{"Bash", std::string(500, 'i')}, false, runners::RunnerEvent{"tool", "Bash", std::string(120, 'i')}},
        {"long result", ToolResult{"Read", std::string(10'000, 'r')}, false,
         runners::RunnerEvent{"result", "Read", std::string(4000, 'r')}},
        {"secret in a result", ToolResult{"Bash", "token=tok-secret-123"}, false,
         runners::RunnerEvent{"result", "Bash", "token=[REDACTED]"}},
        {"long tool name", ToolCall{std::string(300, 'n'), "x"}, false, runners::RunnerEvent{"tool", std::string(200, 'n'), "x"}},
        {"timing off", ToolTimed{"c1", "Bash", 1700000000000, 25}, false, std::nullopt},
        {"timing on", ToolTimed{"c1", "Bash", 1700000000000, 25}, true,
         runners::RunnerEvent{"tool_timing", "Bash", R"({"durationMs":25,"id":"c1","startedAtMs":1700000000000})"}},
        {"text", Text{"hello tok-secret-123"}, false, runners::RunnerEvent{"text", {}, "hello [REDACTED]"}},
        {"error", cli::stream::Error{"boom"}, false, runners::RunnerEvent{"error", {}, "boom"}},
        {"usage", UsageUpdate{}, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(map_event(c.event, kRedactor, c.timing), c.record) << c.name;
}

TEST(EventForwarder, UsageGoesAtMostOncePerFiveSeconds) {
    UsageThrottle throttle;
    auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(throttle.admit(t0));
    EXPECT_FALSE(throttle.admit(t0 + std::chrono::seconds(3)));
    EXPECT_TRUE(throttle.admit(t0 + std::chrono::seconds(6)));
    EXPECT_FALSE(throttle.admit(t0 + std::chrono::milliseconds(10'999)));
}

TEST(EventForwarder, TheForwarderKeepsTheLatestSessionAndEveryChildAndQueuesInOrder) {
    auto [lane_tx, lane_rx] = core::Channel<outbox::Msg>::make();
    outbox::Lane lane(std::make_shared<outbox::Sender>(std::move(lane_tx)), core::new_uuid());
    auto [tx, rx] = cli::EventChannel::make();
    auto session = std::make_shared<SessionSlot>();
    auto sink = cli::new_spawn_sink();
    auto me = static_cast<std::uint32_t>(::getpid());
    tx.send(SessionStarted{"first"});
    tx.send(ChildStarted{me});
    tx.send(UsageUpdate{{1, 0, 2, 3}});
    tx.send(UsageUpdate{{5, 0, 6, 7}});
    tx.send(SessionStarted{"second"});
    { auto gone = std::move(tx); }
    testing::run_task(drain_events(kRedactor, lane, std::move(rx), session, sink, false));

    EXPECT_EQ(session->get(), "second");
    EXPECT_EQ(cli::recorded(sink), (std::vector<cli::SpawnRecord>{{me, cli::process_start_us(me)}}));
    std::vector<runners::RunnerEvent> queued;
    while (auto msg = lane_rx.try_recv()) queued.push_back(std::get<runners::RunnerEvent>(*msg));
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].text, "Session started: first");
    EXPECT_EQ(queued[1], (runners::RunnerEvent{"usage", {}, cli::Usage{1, 0, 2, 3}.to_json()}));
    EXPECT_EQ(queued[2].text, "Session started: second");
}

}  // namespace
}  // namespace nubo::remote_runner
