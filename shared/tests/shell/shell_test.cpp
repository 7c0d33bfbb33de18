// Remote shell commands: their time limit, who sees them, and how they read in the chat.
#include "shared/src/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nubo::shell {
namespace {

TEST(Shell, TimeLimitSetting) {
    struct Case {
        const char* value;  // null: unset
        std::uint64_t want;
    } cases[] = {{nullptr, 120}, {"", 120},  {"abc", 120}, {" 30", 120}, {"-5", 120}, {"99999999999999999999", 120},
                 {"0", 1},       {"600", 600}, {"601", 600}, {"+30", 30}};
    for (auto c : cases) {
        if (c.value) ::setenv("WORLD_SHELL_TIMEOUT_SECS", c.value, 1);
        else ::unsetenv("WORLD_SHELL_TIMEOUT_SECS");
        EXPECT_EQ(shell_timeout(), c.want) << (c.value ? c.value : "unset");
    }
    ::unsetenv("WORLD_SHELL_TIMEOUT_SECS");
}

TEST(Shell, ActivityIsShownOnlyToTheOwnersOfItsAgents) {
    auto mine = core::new_uuid(), theirs = core::new_uuid();
    const std::set<Uuid> own = {mine};
    using nlohmann::json;
    struct Case {
        std::string type;
        json payload;
        std::optional<Uuid> agent;
        std::set<Uuid> own;
        bool hidden;
    } cases[] = {
        {"shell.finished", json::object(), theirs, own, true},
        {"shell.finished", json::object(), mine, own, false},
        {"shell.started", json::object(), mine, {}, true},
        {"shell.started", json::object(), std::nullopt, own, true},
        {"message.created", {{"shell_share", true}}, theirs, own, true},
        {"message.created", {{"shell_share", "true"}}, theirs, own, false},
        {"message.created", json::object(), theirs, own, false},
        {"run.finished", json::object(), theirs, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(hidden_from(c.type, c.payload, c.agent, c.own), c.hidden) << c.type << c.payload;
}

TEST(Shell, FinishedCommandInTheChat) {
    ShellEnded ok{.status = "done", .exit_code = 0, .duration_ms = 1234, .output = "hi\n\n"};
    EXPECT_EQ(shell_message_body("ls", ok), "$ ls\n\nhi\n\n(exit 0 \u00B7 1.2s)");

    ShellEnded cancelled{.status = "cancelled", .exit_code = 130, .output = "\r\n"};
    EXPECT_EQ(shell_message_body("sleep 9", cancelled), "$ sleep 9\n\n\r\n\n(cancelled)");

    ShellEnded silent{.status = "done"};
    EXPECT_EQ(shell_message_body("x", silent), "$ x\n\n(failed)");
    ShellEnded broken{.status = "failed", .error = "runner lost"};
    EXPECT_EQ(shell_message_body("x", broken), "$ x\n\n(runner lost)");
    ShellEnded untimed{.status = "done", .exit_code = 2};
    EXPECT_EQ(shell_message_body("x", untimed), "$ x\n\n(exit 2 \u00B7 0.0s)");

    ShellEnded long_run{.status = "done", .exit_code = 0, .duration_ms = 0, .output = "\xC3\xA9" + std::string(4000, 'a')};
    EXPECT_EQ(shell_message_body("x", long_run), "$ x\n\n...\n" + std::string(4000, 'a') + "\n\n(exit 0 \u00B7 0.0s)");
}

}  // namespace
}  // namespace nubo::shell
