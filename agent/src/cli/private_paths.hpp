#pragma once
// Where the children of a run may write temporary files (one owner-only folder per quest or
// marked session, with an owner mark), short places for sockets whose natural paths are too long,
// the paths a sandboxed job must reach for the runner's gates, and the paths no job may read.
#include "agent/src/cli/job.hpp"

#include "core/error.hpp"
#include "core/uuid.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli {

namespace fs = std::filesystem;

// NUBO_PRIVATE_TEMP_ROOT when set; else the system's temporary folder when it is short enough
// for the folders and sockets made in it; else "/tmp".
fs::path private_temp_root();
// The same choice for a given temporary folder and effective uid.
fs::path private_temp_root_for(const fs::path& temp, unsigned uid);
// "nubo-q-" / "nubo-s-" and the first 12 hex digits of the id.
std::string quest_temp_name(const Uuid& quest);
std::string session_temp_name(const Uuid& session);
// The private temporary root, then the system's temporary folder when that is another place.
std::vector<fs::path> private_temp_homes();

// The private temporary folder of a working folder: its quest's, else the job's session's; none
// under a job user (the slot folder takes its place) or for work of neither.
std::optional<fs::path> private_temp_dir(const JobContext& job, const fs::path& working);
// Only the quest's.
std::optional<fs::path> quest_temp_dir(const JobContext& job, const fs::path& working);
// private_temp_dir resolved through links; none when it does not exist.
std::optional<fs::path> owned_temp_dir(const JobContext& job, const fs::path& working);

// Makes the folder owner-only and marks its owner (the quest or the job's session) once.
Result<void> prepare_private_temp_dir(const JobContext& job, const fs::path& folder, const fs::path& working);
// For a working folder inside a quest: prepares the quest's folder and gives its cargo-target
// sub-path; none outside a quest.
Result<std::optional<fs::path>> prepare_quest_temp_dir(const JobContext& job, const fs::path& working);

// Creates the folder with its parents, mode 0700, and makes an existing one of this user
// owner-only; anything else there (a file, a link, another user's folder) is refused.
Result<void> ensure_private_dir(const fs::path& folder);
// Writes ".nubo-owner" (the id, a line feed, the label, a line feed) unless it exists.
Result<void> mark_private_temp_owner(const fs::path& folder, const Uuid& id, std::string_view label);
struct TempOwner {
    Uuid id;
    std::string label;
    bool operator==(const TempOwner&) const = default;
};
// The mark of a private folder whose name belongs to the id in it; none otherwise.
std::optional<TempOwner> private_temp_owner(const fs::path& folder);

// The session's private folder (marked with an empty label) and its "room-answers" folder.
Result<fs::path> room_answer_dir(const Uuid& session);

// The path itself when it fits a Unix socket address (100 bytes, no white space); otherwise the
// same last name in a short runner folder under the system's temporary folder. The answer does
// not depend on who asks, so a client finds the socket its server made.
Result<fs::path> socket_path(const fs::path& path);

// The path as given and, when it differs, as resolved through links (its parent resolved when
// it does not exist).
std::vector<fs::path> both_spellings(const fs::path& path);
// Whether `inner` is `outer` or lies below it, compared component by component, not as text.
bool lies_in(const fs::path& inner, const fs::path& outer);

// What a sandboxed job must reach of the runner's gates: the launcher folder and the browser
// socket (first), and the browser socket alone (second).
std::pair<std::vector<fs::path>, std::vector<fs::path>> gate_paths();

// The folder the desktop application keeps its own files in, relative to the home folder.
inline constexpr std::string_view kDesktopDataDir = "Library/Application Support/dev.wezo.nubo";
// The same folder under a home folder.
fs::path desktop_data_dir(const fs::path& home);
// Where the commands approved to run outside the sandbox are kept, one list per session folder:
// ".config/nubo/outside-approved" in the home folder the system records for this user (not the
// HOME a command may have been given), out of every job's reach. None when the system names none.
std::optional<fs::path> outside_approved_dir();
// Paths no job may read: the runner's own state and logs, the desktop application's secrets,
// the device's own list and omp's local Vertex credential files.
std::vector<fs::path> runner_private_paths();
// Reads ~/.config/nubo/runner-private-paths.json once, at the runner's start.
Result<void> load_device_private_paths();
// The list that file gives under a home folder, not stored: the file itself and every entry in
// both spellings, sorted, once each. A missing file gives an empty list.
Result<std::vector<fs::path>> read_device_private_paths(const fs::path& home);

// The quest a path belongs to: the component after "tasks" that is a quest id, and the folder
// before "tasks" (before "workspaces/tasks" when it is so).
struct QuestPlace {
    Uuid quest;
    fs::path base;
    bool operator==(const QuestPlace&) const = default;
};
std::optional<QuestPlace> quest_place(const fs::path& path);

// Removes run files that back-ends left in the system's temporary folder at least `age` ago;
// gives how many went.
std::size_t sweep_stale_run_files(std::chrono::seconds age);
std::size_t sweep_stale_run_files_in(const fs::path& folder, std::chrono::seconds age);

// "…/" and the last three pieces of a path; a shorter path unchanged.
std::string shorten_path(std::string_view text);

}  // namespace nubo::cli
