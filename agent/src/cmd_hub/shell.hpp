#pragma once
// nubo-agent started as the shell of a coding-agent program: the owner's command rules are
// checked before the real shell runs the command.
#include "shared/src/command_rules/checker.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::cmd_hub {

// The verdict on the shell's arguments under NUBO_COMMAND_RULES (`rules`): none when unset or
// when the command may run; unreadable rules refuse everything.
std::optional<command_rules::Blocked> rules_verdict(const std::optional<std::string>& rules,
                                                    const std::vector<std::string>& args);

// The shell to run: NUBO_REAL_SHELL unless it leads back to this program, else /bin/bash.
std::string real_shell(const std::optional<std::string>& configured, const std::optional<std::string>& own_path);

// Checks the command and replaces this process with the real shell; ends with 126 when the
// rules refuse the command and 127 when the shell cannot start.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace nubo::cmd_hub
