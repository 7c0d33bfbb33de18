#pragma once
// The runner root's folders, made one component at a time without following links, so that a
// link planted in the root can never send the runner's files elsewhere.
#include "core/error.hpp"

#include <filesystem>

namespace nubo::remote_runner {

// Makes each missing component of `relative` below `root` and gives the final path. A component
// made with `shared` while a job user is configured gets the job group and mode 02770.
Result<std::filesystem::path> secure_create_dir(const std::filesystem::path& root,
                                                const std::filesystem::path& relative, bool shared);

// The root with its parents, then repos, workspaces, leases, omp, omp/sessions, skills, uploads
// and tmp (mode 0711 on every start).
Result<void> prepare_root(const std::filesystem::path& root);

}  // namespace nubo::remote_runner
