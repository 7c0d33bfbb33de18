// Text from outside parties, defused before a prompt quotes it: no marker survives.
#include "shared/src/app_control/app_control.hpp"
#include "shared/src/outside/outside.hpp"

#include "core/text.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto safe = core::text::lower_ascii(outside::defused(text));
    for (std::string_view marker : {"[your owner, verified]", "[not your owner]", "[event]", "<!--", "-->", "<<<", ">>>"})
        if (safe.find(marker) != std::string::npos) std::abort();
    (void)outside::one_line(text, size % 50);
    (void)app_control::help_url_ok(text);
    (void)app_control::help_note("Ann", "x.com", size % 2 == 0, text);
    return 0;
}
