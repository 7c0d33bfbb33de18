#include "agent/src/omp/local_auth.hpp"

#include "core/set_once.hpp"

namespace nubo::omp {

namespace {
core::SetOnce<LocalVertexAuth> stored;
}  // namespace

const LocalVertexAuth* local_vertex_auth() { return stored.get(); }

bool store_local_vertex_auth(LocalVertexAuth auth) { return stored.set(std::move(auth)); }

}  // namespace nubo::omp
