#pragma once
// omp's device-local Vertex authentication, found in the device's own omp configuration when the
// runner starts. Set once; until then (and on a device without one) there is none.
#include <filesystem>
#include <vector>

namespace nubo::omp {

struct LocalVertexAuth {
    // The models file and the credentials file, each as written and resolved: no job may read them.
    std::vector<std::filesystem::path> private_paths;
};

// The loaded authentication, or null.
const LocalVertexAuth* local_vertex_auth();
// Stores it; false when it was stored before.
bool store_local_vertex_auth(LocalVertexAuth auth);

}  // namespace nubo::omp
