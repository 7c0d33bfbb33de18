#pragma once
// A shell command typed into an agent's chat ("!ls"): the person's message, the run queued for the
// device, the card that will show its output and the announcement, written together. The device
// is woken by the run's notification at commit, so it never takes a run whose card is missing.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::shell {

struct ShellStart {
    Uuid agent_id{};
    Uuid user_id{};             // who typed it, the agent's owner
    Uuid runner_id{};           // the device that runs it
    std::string device{};       // the device's name, as the card shows it
    std::string command{};      // trimmed, not empty
    bool share_output = false;  // hand the output to the agent when the run ends
};

// Returns the person's "!" message.
Result<messages::AgentMessage> start_shell_in(core::db::Session& s, const ShellStart& start);

}  // namespace nubo::shell
