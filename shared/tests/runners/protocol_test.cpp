// The records of a runner's poll, heartbeat and lease beat, its event batches, disk notices,
// pull-request check results and the closed quests it may clear.
#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/events.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::runners {
namespace {

using core::json::read;
using core::json::to_text;

const Uuid kId = core::parse_uuid("0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();

// Reads `in` as T and checks that it writes `out`, which reads back to the same record.
template <class T>
void round_trip(std::string_view in, std::string_view out) {
    SCOPED_TRACE(std::string(in));
    auto r = read<T>(in);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(to_text(*r), out);
    EXPECT_EQ(read<T>(out).value(), *r);
}

TEST(RunnerProtocol, PollAndLeaseRecordsRoundTrip) {
    round_trip<RunnerPoll>("{}", R"({"heartbeat":null,"kinds":[],"shell":false,"terminal":false,"views":false,)"
                                 R"("pr_checks":false})");
    round_trip<RunnerPoll>(
        R"({"heartbeat":{"capabilities":{"b":1,"a":[true]},"leases":["0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F"],)"
        R"("disk_low":true},"kinds":["turn","task"],"views":true})",
        R"({"heartbeat":{"capabilities":{"a":[true],"b":1},"leases":["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"],)"
        R"("disk_low":true},"kinds":["turn","task"],"shell":false,"terminal":false,"views":true,"pr_checks":false})");
    round_trip<RunnerHeartbeat>("{}", R"({"capabilities":null,"leases":[],"disk_low":false})");
    round_trip<LeaseBeat>("{}", R"({"steer":false,"delivered":[]})");

    // The answer: claims as null, the pull-request check and the undecided switches left out.
    round_trip<RunnerPolled>(R"({"status":"online"})",
                             R"({"status":"online","job":null,"shell":null,"terminal":null,"retry":false})");
    round_trip<RunnerPolled>(
        R"({"status":"paused","clean_caches":true,"screen":false,"github_feed":true,)"
        R"("pr_check":{"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b","pr_url":"u","pr_number":3},)"
        R"("shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls","workspace_key":"agents/x",)"
        R"("timeout_secs":120},"retry":true})",
        R"({"status":"paused","job":null,"shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls",)"
        R"("workspace_key":"agents/x","timeout_secs":120},"terminal":null,)"
        R"("pr_check":{"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b","pr_url":"u","pr_number":3},)"
        R"("retry":true,"github_feed":true,"screen":false,"clean_caches":true})");

    // The clean-up switches are sent only as true.
    RunnerPolled declined{"online"};
    declined.clean_workspaces = false;
    EXPECT_EQ(to_text(declined), R"({"status":"online","job":null,"shell":null,"terminal":null,"retry":false})");

    round_trip<LeaseSteers>("{}", R"({"steers":[]})");
    round_trip<LeaseSteers>(
        R"({"apps":true,"keys":"v4","timeout_secs":600,"steers":[{"interrupt":true,"text":"t",)"
        R"("id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"}]})",
        R"({"steers":[{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","text":"t","interrupt":true}],)"
        R"("timeout_secs":600,"keys":"v4","apps":true})");

    RunnerPrCheck check{kId, "a/b", "https://github.com/a/b/pull/3", 3, core::parse_rfc3339("2026-01-02T03:04:05Z")};
    EXPECT_EQ(to_text(check), R"({"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b",)"
                              R"("pr_url":"https://github.com/a/b/pull/3","pr_number":3,)"
                              R"("observed_at":"2026-01-02T03:04:05Z"})");
    round_trip<RunnerPrCheckResult>(
        R"({"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b","pr_url":"u","pr_number":3,)"
        R"("state":"open","observed_at":null})",
        R"({"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b","pr_url":"u","pr_number":3,)"
        R"("state":"open"})");
}

TEST(RunnerProtocol, DiskNotices) {
    round_trip<DiskNotice>(R"({"free_bytes":1,"freed_bytes":2,"removed":3,"still_low":true})",
                           R"({"free_bytes":1,"freed_bytes":2,"removed":3,"still_low":true,"folders":[],)"
                           R"("caches_bytes":0,"held_bytes":0,"kept":[],"unowned":[],"outside_bytes":0})");
    // A folder without a quest has no "quest" member, here and in event payloads alike.
    EXPECT_EQ(to_text(DiskFolder{"q", 5, std::nullopt}), R"({"name":"q","bytes":5})");
    EXPECT_EQ(core::json::to_value(DiskFolder{"q", 5, kId}),
              (nlohmann::json{{"name", "q"}, {"bytes", 5}, {"quest", "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"}}));
}

template <class T>
bool reads(std::string_view in, std::string& message) {
    auto r = read<T>(in);
    if (!r) message = r.error().message();
    return r.has_value();
}

TEST(RunnerProtocol, RefusalsNameTheMember) {
    struct Case {
        const char* record;
        bool (*read)(std::string_view, std::string&);
        const char* in;
        const char* message;
    };
    const Case cases[] = {
        {"polled without status", reads<RunnerPolled>, R"({"retry":true})",
         "$: missing field \"status\" at line 1, column 1"},
        {"poll with kinds as text", reads<RunnerPoll>, R"({"kinds":"turn"})",
         "$.kinds: expected an array, found a string at line 1, column 10"},
        {"heartbeat lease not a UUID", reads<RunnerHeartbeat>, R"({"leases":[1]})",
         "$.leases[0]: expected a UUID string, found an integer at line 1, column 12"},
        {"lease beat with steer null", reads<LeaseBeat>, R"({"steer":null})",
         "$.steer: expected a boolean, found null at line 1, column 10"},
        {"notice without still_low", reads<DiskNotice>, R"({"free_bytes":1,"freed_bytes":2,"removed":3})",
         "$: missing field \"still_low\" at line 1, column 1"},
        {"notice with a negative size", reads<DiskNotice>,
         R"({"free_bytes":1,"freed_bytes":2,"removed":3,"still_low":false,"folders":[{"name":"a","bytes":-1}]})",
         "$.folders[0].bytes: expected an integer from 0 to 18446744073709551615, found -1 at line 1, column 94"},
        {"result without state", reads<RunnerPrCheckResult>,
         R"({"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","repo":"a/b","pr_url":"u","pr_number":3})",
         "$: missing field \"state\" at line 1, column 1"},
        {"polled retry null", reads<RunnerPolled>, R"({"status":"online","retry":null})",
         "$.retry: expected a boolean, found null at line 1, column 28"},
        {"polled status twice", reads<RunnerPolled>, R"({"status":"online","status":"paused"})",
         "$.status: duplicate field `status` at line 1, column 20"},
        {"polled then more", reads<RunnerPolled>, R"({"status":"online"} {})",
         "$: trailing characters after the value at line 1, column 21"},
        // A job that does not read takes the well-formed shell command beside it down too.
        {"polled job that does not read", reads<RunnerPolled>,
         R"({"status":"online","job":{"kind":"turn"},"shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f",)"
         R"("command":"ls","workspace_key":"agents/x","timeout_secs":120}})",
         "$.job: missing field \"lease_id\" at line 1, column 26"},
        {"terminal kind null", reads<RunnerPolled>,
         R"({"status":"online","terminal":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80,"rows":24,)"
         R"("kind":null}})",
         "$.terminal.kind: expected a string, found null at line 1, column 103"},
        {"terminal wider than 32 bits", reads<RunnerPolled>,
         R"({"status":"online","terminal":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":4294967296,"rows":24}})",
         "$.terminal.cols: expected an integer from -2147483648 to 2147483647, found 4294967296 at line 1, column 83"},
        {"shell time limit negative", reads<RunnerPolled>,
         R"({"status":"online","shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls",)"
         R"("workspace_key":"w","timeout_secs":-1}})",
         "$.shell.timeout_secs: expected an integer from 0 to 18446744073709551615, found -1 at line 1, column 123"},
        {"shell time limit with a fraction", reads<RunnerPolled>,
         R"({"status":"online","shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls",)"
         R"("workspace_key":"w","timeout_secs":1.5}})",
         "$.shell.timeout_secs: expected an integer, found 1.5 at line 1, column 123"},
        {"shell without workspace", reads<RunnerPolled>,
         R"({"status":"online","shell":{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls","timeout_secs":1}})",
         "$.shell: missing field \"workspace_key\" at line 1, column 28"},
        {"steers null", reads<LeaseSteers>, R"({"steers":null})",
         "$.steers: expected an array, found null at line 1, column 11"},
        {"negative time limit", reads<LeaseSteers>, R"({"timeout_secs":-5})",
         "$.timeout_secs: expected an integer from 0 to 18446744073709551615, found -5 at line 1, column 17"},
        {"time limit with a fraction", reads<LeaseSteers>, R"({"timeout_secs":1.5})",
         "$.timeout_secs: expected an integer, found 1.5 at line 1, column 17"},
        {"steer without interrupt", reads<LeaseSteers>,
         R"({"steers":[{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","text":"t"}]})",
         "$.steers[0]: missing field \"interrupt\" at line 1, column 12"},
        {"closed quest without status", reads<ClosedTask>, R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"})",
         "$: missing field \"status\" at line 1, column 1"},
        {"closed quest id not a UUID", reads<ClosedTask>, R"({"id":"q-1","status":"done"})",
         "$.id: expected a UUID, found a string that is not one at line 1, column 7"},
        {"runner status without status", reads<RunnerStatus>, "{}", "$: missing field \"status\" at line 1, column 1"},
        {"closed quests with quests null", reads<ClosedTasks>, R"({"quests":null})",
         "$.quests: expected an array, found null at line 1, column 11"},
        {"a prefix match without its quest", reads<ClosedTasks>, R"({"quests":[{"prefix":"0b5c2d6e8f1a"}]})",
         "$.quests[0]: missing field \"id\" at line 1, column 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        std::string message;
        EXPECT_FALSE(c.read(c.in, message));
        EXPECT_EQ(message, c.message);
    }
}

TEST(RunnerProtocol, EventBatches) {
    auto batch = read<RunnerEvents>(R"({"events":[{"kind":"text","text":"hi","extra":1}],"more":2})");
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->events.size(), 1u);
    EXPECT_EQ(to_text(batch->events[0]), R"({"kind":"text","tool":null,"text":"hi"})");
    EXPECT_EQ(to_text(*batch), R"({"events":[{"kind":"text","tool":null,"text":"hi"}]})");

    struct Case {
        const char* in;
        const char* message;
    } refused[] = {
        {R"({})", "$: missing field \"events\" at line 1, column 1"},
        {R"({"events":[{"kind":"text"}]})", "$.events[0]: missing field \"text\" at line 1, column 12"},
        {R"({"events":[{"kind":"text","text":null}]})",
         "$.events[0].text: expected a string, found null at line 1, column 34"},
        {R"({"events":[{"kind":"a","text":""},{"kind":"b","text":""},{"kind":"c","text":""},{"kind":4,"text":""}]})",
         "$.events[3].kind: expected a string, found an integer at line 1, column 89"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.in);
        auto r = read<RunnerEvents>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }

    auto kinds = [](const std::vector<RunnerEvent>& events) {
        std::string out;
        for (const auto& e : events) out += e.kind + ":" + e.text + " ";
        return out;
    };
    auto [usage, others] = split_usage({{"usage", std::nullopt, "1"},
                                        {"text", std::nullopt, "a"},
                                        {"Usage", std::nullopt, "2"},
                                        {"usage", std::nullopt, "3"},
                                        {"tool", "t", "b"}});
    EXPECT_EQ(kinds(usage), "usage:1 usage:3 ");
    EXPECT_EQ(kinds(others), "text:a Usage:2 tool:b ");
}

TEST(RunnerProtocol, PollAnswersAsTheRunnerReadsThem) {
    auto online = read<RunnerPolled>(R"({"status":"online"})").value();
    EXPECT_FALSE(online.job || online.shell || online.terminal || online.pr_check || online.retry);
    EXPECT_FALSE(online.github_feed || online.screen || online.apps || online.clean_workspaces || online.clean_caches);
    auto settings = read<RunnerPolled>(R"({"status":"online","github_feed":null,"screen":false})").value();
    EXPECT_EQ(settings.github_feed, std::nullopt);
    EXPECT_EQ(settings.screen, false);
    auto paused = read<RunnerPolled>(R"({"status":"paused","job":null,"shell":null,"terminal":null,"retry":false,)"
                                     R"("later":{"a":[1,{"b":[]}]}} )" "\n");
    ASSERT_TRUE(paused) << paused.error().message();
    EXPECT_EQ(paused->status, "paused");
    auto terminal = read<nubo::terminal::TerminalJob>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80,"rows":24})");
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->kind, "shell");
}

TEST(RunnerProtocol, LeaseSteersAndClosedQuests) {
    auto bare = read<LeaseSteers>("{}").value();
    EXPECT_TRUE(bare.steers.empty() && !bare.timeout_secs && !bare.keys && !bare.apps);
    EXPECT_EQ(read<LeaseSteers>(R"({"keys":null})").value(), bare);

    auto closed = read<ClosedTask>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","status":"deleted",)"
                                   R"("idle_since":null,"prefix":"q-0b5c"})");
    ASSERT_TRUE(closed) << closed.error().message();
    EXPECT_EQ(*closed, (ClosedTask{kId, "deleted", std::nullopt}));
    round_trip<ClosedTask>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","status":"done",)"
                           R"("idle_since":"2026-01-02T03:04:05+01:00"})",
                           R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","status":"done",)"
                           R"("idle_since":"2026-01-02T02:04:05Z"})");
}

TEST(RunnerProtocol, ClosedQuestsOfAWorkspacesAnswer) {
    EXPECT_EQ(read<ClosedTasks>("{}").value(), ClosedTasks{});
    round_trip<ClosedTasks>(
        R"({"closed":["0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F"],"quests":[{"prefix":"0b5c2d6e8f1a",)"
        R"("id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","more":1}],"other":true})",
        R"({"closed":["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"],"entries":[],"closed_sessions":[],)"
        R"("quests":[{"prefix":"0b5c2d6e8f1a","id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"}]})");
}

TEST(RunnerProtocol, WritersNeverFail) {
    // Text that is not UTF-8 is written with U+FFFD in place of each bad byte, on one line.
    std::string out = "events:";
    core::json::append_record(out, RunnerEvent{"text", std::nullopt, "say \"hi\"\nthen\xFF."});
    EXPECT_EQ(out, "events:" R"({"kind":"text","tool":null,"text":"say \"hi\"\nthen)" "\xEF\xBF\xBD" R"(."})");
    RunnerHeartbeat beat{nlohmann::json{{"name", "Mac\xFF"}}, {}, false};
    EXPECT_EQ(to_text(beat), R"({"capabilities":{"name":"Mac)" "\xEF\xBF\xBD" R"("},"leases":[],"disk_low":false})");

    nubo::shell::ShellFinish could_not_start{"failed", std::nullopt, 0, "", false, 0, "no such workspace"};
    EXPECT_EQ(to_text(could_not_start), R"({"status":"failed","exit_code":null,"duration_ms":0,"output":"",)"
                                        R"("truncated":false,"total_bytes":0,"error":"no such workspace"})");
}

}  // namespace
}  // namespace nubo::runners
