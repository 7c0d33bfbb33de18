#include "agent/src/browser/places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace nubo::browser {

std::optional<std::filesystem::path> real_home() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace nubo::browser
