#include "agent/src/claude/sandbox.hpp"

namespace nubo::claude::sandbox {

std::vector<std::filesystem::path> writable_in(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> out;
    for (auto entry : kCacheDirs) {
        if (entry.starts_with("~/")) out.push_back(home / entry.substr(2));
    }
    return out;
}

}  // namespace nubo::claude::sandbox
