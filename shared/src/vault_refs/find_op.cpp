#include "shared/src/vault_refs/find_op.hpp"

#include "core/env.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace nubo::vault_refs {

std::vector<std::string> op_folders(const std::optional<std::string>& path) {
    std::vector<std::string> out = {"/opt/homebrew/bin", "/usr/local/bin"};
    if (!path) return out;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        // An empty entry names no folder; "op" alone would be looked up wherever the runner stands.
        if (!folder.empty()) out.emplace_back(folder);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::optional<std::string> find_op_in(std::span<const std::string> folders) {
    for (const auto& folder : folders) {
        auto candidate = (std::filesystem::path(folder) / "op").string();
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> find_op() { return find_op_in(op_folders(core::env::get("PATH"))); }

}  // namespace nubo::vault_refs
