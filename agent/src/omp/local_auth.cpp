#include "agent/src/omp/local_auth.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace nubo::omp {

namespace {
std::mutex store_mutex;  // serialises stores
std::atomic<const LocalVertexAuth*> stored{nullptr};
}  // namespace

const LocalVertexAuth* local_vertex_auth() { return stored.load(std::memory_order_acquire); }

bool store_local_vertex_auth(LocalVertexAuth auth) {
    std::lock_guard g(store_mutex);
    if (stored.load()) return false;
    // Kept for the life of the process.
    stored.store(new LocalVertexAuth(std::move(auth)), std::memory_order_release);
    return true;
}

}  // namespace nubo::omp
