#include "agent/src/remote_runner/shared_folders.hpp"

#include "core/json/reader.hpp"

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
