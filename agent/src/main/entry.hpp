#pragma once
// nubo-agent's entry: the role is chosen by the name the program was started under, then by its
// first argument; the role's result becomes the exit status (1 after "Error: " and the cause
// chain on standard error).
#include <optional>
#include <string_view>

namespace nubo::main {

inline constexpr std::string_view kMissingLaunchSpec = "missing MCP launch specification";

// The last path component of the program's first command-line word, as bytes.
std::string_view program_name(std::string_view argv0);
// Started as a job's shell ("zsh" or "bash") while NUBO_CMD_HUB is set, whatever its value; the
// variable is looked at only for those names.
bool command_hub_shell(std::string_view argv0);
// "git" or "gh" when started under exactly that name.
std::optional<std::string_view> github_tool(std::string_view argv0);

int run(int argc, char** argv);

}  // namespace nubo::main
