#pragma once
// The shared dependency cache: a quest's build folder starts as a copy of the latest quest build
// of the same repository and agent (its "seed"), and after a quest job a stale seed is replaced
// by that quest's build. Seeds are kept apart per agent: a build folder is written by the agent's
// own programs, and what one agent leaves there must never run in another agent's quests.
#include "agent/src/cli/job.hpp"

#include "core/async_mutex.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::remote_runner::build_cache {

namespace fs = std::filesystem;

inline constexpr std::string_view kSeedMark = ".nubo-seed";
// A seed younger than this stays.
inline constexpr std::chrono::seconds kSeedFresh{86'400};

// Held while a quest build folder is seeded and while a seed is refreshed, so a seed is never
// read half swapped.
core::AsyncMutex& seeds_lock();

// root/seeds/<repository, with every character but letters, digits and "-" as %XX>/<agent>.
fs::path seed_dir(const fs::path& root, std::string_view repo, const Uuid& agent);
// Since the seed's mark was last modified; none when it cannot be read.
std::optional<std::chrono::seconds> seed_age(const fs::path& seed);
// Whether a cargo build folder holds build output: a profile folder with "deps", directly or
// below a target triple.
bool has_builds(const fs::path& folder);
// Whether a process of a `ps -axo pid=,command=` listing names the folder or something in it.
bool in_use(std::string_view listing, const fs::path& folder);
// The listing of every process, when ps ran and printed something.
core::Task<std::optional<std::string>> orphan_listing();
// Trims a copied build folder to what dependencies built: the quest's own incremental state,
// documentation and final programs go.
Result<void> prune_to_dependencies(const fs::path& folder);
// Copies the folder `from` to the new folder `to` (copy-on-write where the file system can).
core::Task<bool> clone_tree(fs::path from, fs::path to);

// Seeds the quest's build folder from the seed of its repository and agent unless the folder
// exists already; never fails the job, only logs.
core::Task<void> seed_quest(cli::JobContext job, fs::path root, std::string repo, Uuid agent, fs::path workspace);

// After a quest job: replaces a missing or stale seed with a pruned copy of the quest's build
// folder, unless the folder has no builds or a process still uses it.
core::Task<void> keep_seed(cli::JobContext job, fs::path root, std::string repo, Uuid agent, fs::path quest_folder);

}  // namespace nubo::remote_runner::build_cache
