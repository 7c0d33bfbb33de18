#pragma once
// The process's command hub, which fills secret placeholders in when a job's command runs. It is
// set once, when the hub starts in this process; until then there is none, and nothing treats it
// as running.
#include <filesystem>

namespace nubo::cmd_hub {

struct Hub {
    // The Unix socket the hub's shells talk to.
    std::filesystem::path socket;
};

// The running hub, or null.
const Hub* running();
// Sets the hub once; false when one was set before.
bool install(Hub hub);

}  // namespace nubo::cmd_hub
