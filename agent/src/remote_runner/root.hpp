#pragma once
// The runner root's folders, made one component at a time without following links (paths.hpp).
#include "core/error.hpp"

#include <filesystem>

namespace nubo::remote_runner {

// The root with its parents, then repos, workspaces, leases, omp, omp/sessions, skills, uploads
// and tmp (mode 0711 on every start).
Result<void> prepare_root(const std::filesystem::path& root);

}  // namespace nubo::remote_runner
