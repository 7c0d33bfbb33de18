#include "agent/src/remote_runner/workspaces/prepare.hpp"

#include "agent/src/remote_runner/paths.hpp"

namespace nubo::remote_runner::workspaces {

namespace fs = std::filesystem;

core::Task<Result<fs::path>> prepare_workspace(fs::path root, runners::RunnerWorkspace workspace) {
    co_return co_await core::blocking([&]() -> Result<fs::path> {
        auto relative = NUBO_TRY(validated_relative_path(workspace.key));
        auto folders = root / "workspaces";
        auto path = folders / relative;
        NUBO_TRY(ensure_contained(folders, path));
        if (!workspace.repo) return secure_create_dir(folders, relative, DirAccess::job_group);
        std::error_code ec;
        if (!fs::exists(path, ec)) return fail("this runner cannot make repository worktrees yet");
        return canonical_contained(folders, path);
    });
}

std::string compose_project_name(std::string_view key) {
    std::string name;
    for (unsigned char c : key) {
        if ((c & 0xC0) == 0x80) continue;  // a character's later bytes: one "-" per character
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        name += kept ? static_cast<char>(c) : '-';
    }
    auto first = name.find_first_not_of('-');
    if (first == std::string::npos) return "world-";
    return "world-" + name.substr(first, name.find_last_not_of('-') - first + 1);
}

}  // namespace nubo::remote_runner::workspaces
