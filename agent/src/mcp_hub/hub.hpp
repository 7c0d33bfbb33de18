#pragma once
// The process's tool hub, which shares tool servers among runs. It is set once, when the hub
// starts in this process; until then there is none, and nothing treats it as running.
#include <filesystem>

namespace nubo::mcp_hub {

struct Hub {
    // The Unix socket that mcp-shim peers connect to.
    std::filesystem::path socket;
};

// The running hub, or null.
const Hub* running();
// Sets the hub once; false when one was set before.
bool install(Hub hub);

}  // namespace nubo::mcp_hub
