#include "shared/src/telemetry/limits.hpp"

#include "core/log/log.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace nubo::limits {

namespace {
constexpr const char* kTarget = "nubo_shared::limits";
constexpr std::uint64_t kFirstTarget = 65536;
constexpr std::uint64_t kFallbackTarget = 10240;

bool set_soft(const rlimit& current, std::uint64_t soft) {
    rlimit want = current;
    want.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &want) == 0;
}
}  // namespace

std::optional<std::uint64_t> raise_open_files() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        core::log::warn(kTarget, "Could not read the open files limit");
        return std::nullopt;
    }
    std::uint64_t soft = lim.rlim_cur, hard = lim.rlim_max;
    std::uint64_t target = std::min(hard, kFirstTarget);
    if (soft >= target) return soft;
    std::uint64_t after = target;
    if (!set_soft(lim, target)) {
        after = std::min(hard, kFallbackTarget);
        if (!set_soft(lim, after)) {
            core::log::warn(kTarget, "Could not raise open files limit", {{"limit", soft}});
            return soft;
        }
    }
    core::log::info(kTarget, "Raised open files limit", {{"before", soft}, {"after", after}});
    return after;
}

std::optional<std::uint64_t> open_files() {
    DIR* dir = ::opendir("/dev/fd");
    if (!dir) return std::nullopt;
    std::uint64_t count = 0;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    // "." and ".." are entries too, and the listing itself holds one descriptor.
    return count >= 3 ? count - 3 : 0;
}

}  // namespace nubo::limits
