#include "shared/src/app_links/app_links.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

namespace nubo::app_links {

std::string app_url() {
    if (auto set = core::env::get("WORLD_APP_URL")) {
        auto url = core::text::trim(*set);
        while (url.ends_with('/')) url.remove_suffix(1);
        if (!url.empty()) return std::string(url);
    }
    return "http://localhost:" + std::to_string(core::env::clamped_uint("FRONTEND_PORT", 3000, 1, 65535));
}

}  // namespace nubo::app_links
