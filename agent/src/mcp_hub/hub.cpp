#include "agent/src/mcp_hub/hub.hpp"

#include <atomic>
#include <mutex>

namespace nubo::mcp_hub {

namespace {
std::mutex install_mutex;  // serialises installs
std::atomic<const Hub*> hub{nullptr};
}  // namespace

const Hub* running() { return hub.load(std::memory_order_acquire); }

bool install(Hub h) {
    std::lock_guard g(install_mutex);
    if (hub.load()) return false;
    // Never freed: the hub serves every job until the process ends.
    hub.store(new Hub(std::move(h)), std::memory_order_release);
    return true;
}

}  // namespace nubo::mcp_hub
