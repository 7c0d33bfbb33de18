#include "agent/src/remote_runner/shared_folders.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "core/json/reader.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace nubo::remote_runner {

SharedFolder SharedFolder::read_json(core::json::Reader& r) {
    SharedFolder f;
    f.id = r.required<Uuid>("id");
    f.path = r.required<std::string>("path");
    f.name = r.required<std::string>("name");
    return f;
}

std::vector<SharedFolder> read_shared_folders(const std::filesystem::path& root) {
    std::ifstream in(root / "folders.json", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    auto folders = core::json::read<std::vector<SharedFolder>>(text.str());
    return folders ? std::move(*folders) : std::vector<SharedFolder>{};
}

Result<std::filesystem::path> shared_folder(const std::filesystem::path& root, std::string_view key) {
    constexpr std::string_view kPrefix = "folders/";
    std::optional<Uuid> id;
    if (key.starts_with(kPrefix)) id = core::parse_uuid(key.substr(kPrefix.size()));
    if (!id) return fail("invalid folder session key");
    auto folders = read_shared_folders(root);
    auto entry = std::ranges::find(folders, *id, &SharedFolder::id);
    if (entry == folders.end()) return fail("this folder is no longer shared on this Mac; add it again in the Nubo app");
    std::error_code ec;
    auto folder = std::filesystem::canonical(entry->path, ec);
    if (ec) return fail("the folder " + entry->path + " is missing on this Mac");
    if (!std::filesystem::is_directory(folder, ec) || !folder.has_relative_path())
        return fail("the shared folder is not a directory");
    auto canonical_root = std::filesystem::canonical(root, ec);
    if (ec) canonical_root = root;
    if (cli::lies_in(folder, canonical_root) || cli::lies_in(canonical_root, folder)) return fail("the runner's own folder cannot be shared");
    return folder;
}

std::string home_relative(std::string_view path, const std::optional<std::string>& home) {
    if (!home) return std::string(path);
    std::string_view h = *home;
    while (h.size() > 1 && h.ends_with('/')) h.remove_suffix(1);
    if (h.empty() || h == "/" || !path.starts_with(h)) return std::string(path);
    auto rest = path.substr(h.size());
    if (!rest.empty() && rest.front() != '/') return std::string(path);  // /home/anna is not in /home/ann
    return "~" + std::string(rest);
}

}  // namespace nubo::remote_runner
