#pragma once
// Names from jobs that become paths on this device, and the folders and files made from them.
// Jobs can write into the folders made for them, so every walk below the runner root goes one
// opened folder at a time without following links: a link planted between a check and a use
// can never send the runner's folders, modes or files elsewhere.
#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace nubo::remote_runner {

// How a folder the runner makes is handed over. `job_group` and `private_to_job` give the
// runner's uid, the job group and mode 02770 while a job user is configured; otherwise
// `job_group` keeps the default mode and `private_to_job` makes the folder 0700.
enum class DirAccess { plain, job_group, private_to_job };

// 1 to 240 bytes, 1 to 8 pieces split at "/" and "\", none empty, "." or "..": the key as a
// relative path; otherwise "invalid workspace key".
Result<std::filesystem::path> validated_relative_path(std::string_view key);
// Trimmed; 1 to 120 bytes without "/" or "\" and not "." or "..": the trimmed name; otherwise
// "invalid file name".
Result<std::string> validated_file_name(std::string_view name);

// Makes each missing folder of root/relative one level at a time, each looked up and entered
// through its opened parent without following links; an existing link or non-folder on the way
// is refused. Gives the canonical root joined with `relative`. Folders that exist keep their
// owner and mode; folders made before a failure stay.
Result<std::filesystem::path> secure_create_dir(const std::filesystem::path& root,
                                                const std::filesystem::path& relative, DirAccess access);

// Makes the parents of `path` (below `root`) for the job group, and refuses a link at `path`.
Result<void> ensure_contained(const std::filesystem::path& root, const std::filesystem::path& path);
// The canonical form of `path`, which must lie below the canonical root.
Result<std::filesystem::path> canonical_contained(const std::filesystem::path& root,
                                                  const std::filesystem::path& path);

// Writes a new version of the file `name` (one name: no separator, not "." or "..") in the folder root/relative, made as secure_create_dir
// makes it: the folder is reached through opened parents, the file opened without following a
// link and checked to be a plain file before it is written. The file is readable by the job
// group when the folder is handed to it, else by the runner alone. Gives the file's path.
Result<std::filesystem::path> write_file_below(const std::filesystem::path& root,
                                               const std::filesystem::path& relative, std::string_view name,
                                               std::string_view bytes, DirAccess access);

}  // namespace nubo::remote_runner
