#pragma once
// The `outside` sub-command: runs a command that an owner's approved action allows outside the
// session's sandbox. The launcher line names the session's private folder; the command runs only
// when it matches one of the commands approved for that session, which the Claude Code back-end
// writes into an owner-only list the job cannot reach.
#include "core/error.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nubo::outside_sandbox {

// "<launcher> outside <folder>" for a session folder of this user whose path needs no quoting;
// none otherwise, or when the program has no launcher.
std::optional<std::string> launcher(const std::filesystem::path& folder);

// The owner-only list of the commands approved for a session folder.
std::optional<std::filesystem::path> approvals_file(const std::filesystem::path& folder);
// Writes that list whole: each entry a command as its words joined by single spaces, or such a
// prefix followed by ":*" (the command and any further arguments).
Result<void> approve(const std::filesystem::path& folder, const std::vector<std::string>& commands);
// Whether the command (program and arguments) matches an entry of the session's list.
bool approved(const std::filesystem::path& folder, std::span<const std::string> command);

// `outside FOLDER [NAME=VALUE]... PROGRAM [ARG]...`: replaces this process with the program, with
// the assignments added to the inherited environment. Returns only on failure: 2, the reason
// written to `err` after "outside: ".
int gate(std::span<const std::string> args, std::ostream& err);
int gate(std::span<const std::string> args);

}  // namespace nubo::outside_sandbox
