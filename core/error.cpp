#include "core/error.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <string_view>

namespace nubo {

namespace {

// PostgreSQL's "disk_full" class; its server says "could not extend file" when a table cannot grow.
constexpr std::string_view kDiskFullState = "53100";

bool says_disk_full(std::string_view layer) {
    auto lower = core::text::lower_ascii(layer);
    return lower.find("no space left on device") != std::string::npos ||
           lower.find("could not extend file") != std::string::npos;
}

}  // namespace

bool disk_full(const Error& e) {
    if (e.sqlstate() == kDiskFullState || e.os_errno() == ENOSPC) return true;
    for (const auto& layer : e.context())
        if (says_disk_full(layer)) return true;
    return says_disk_full(e.message());
}

}  // namespace nubo
