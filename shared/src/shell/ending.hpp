#pragma once
// The end of a shell command in its conversation: its chat card rewritten with the final body and
// outcome, the output handed to the agent when its owner asked for that with the command, and
// shell.finished appended. Its callers ended the run in a statement that matches it only once.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/shell/shell.hpp"

#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::shell {

// "exit <code>", else the run's error, else its status.
std::string outcome_text(const ShellEnded& ended);

// The message that hands a command's output to the agent: shared by hand, or after the owner ran
// the command the agent gave them (auto_share).
std::string output_body(std::string_view command, std::string_view outcome, std::string_view output, bool auto_share);

// Posts the output to the agent's conversation as the owner's message, with message.created and a
// "message" item in the agent's inbox. The new message's id.
Result<Uuid> send_output_in(core::db::Session& s, const Uuid& agent_id, const Uuid& owner, std::string_view command,
                            std::string_view outcome, std::string_view output, bool auto_share);

Result<void> announce_shell_end_in(core::db::Session& s, const ShellEnded& ended);

}  // namespace nubo::shell
