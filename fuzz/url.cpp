// Absolute URLs as people and agents write them: parsing never fails hard, and what it gives
// reads back to itself.
#include "core/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = nubo::core::url::parse(text);
    if (!url) return 0;
    auto href = url->href();
    auto again = nubo::core::url::parse(href);
    if (!again || again->href() != href) std::abort();  // serialising is idempotent
    (void)url->origin();
    return 0;
}
