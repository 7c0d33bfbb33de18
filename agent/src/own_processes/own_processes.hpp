#pragma once
// The `stop` sub-command: from outside a session's sandbox, list or stop the processes that this
// session started (those whose command line or environment names its private folder), never
// another session's or the person's own.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::own_processes {

struct Row {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::string command;
    bool operator==(const Row&) const = default;
};

// /bin/ps with "axewwo" (environments shown) or "axwwo", and "pid=,ppid=,command="; none when it
// cannot run, fails or prints nothing.
std::optional<std::string> listing(bool with_environment);
std::vector<Row> rows(std::string_view text);

// The folder again when it is a session or quest folder of this user: named nubo-s- or nubo-q-
// and 12 hex digits, a real folder (not a link) owned by this user, with its owner mark.
std::optional<std::filesystem::path> owned_dir(const std::filesystem::path& folder);

// The patterns that let a sandbox run one launcher line outside it: the line, the line and ":*",
// the line and " *".
std::vector<std::string> excluded_commands(std::string_view line);

// `stop FOLDER [PID | --port PORT | --port=PORT]...`: the exit code (0; 1 when something was
// refused or survived; 2 for an error, written to `err` after "stop: ").
int gate(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int gate(std::span<const std::string> args);

}  // namespace nubo::own_processes
