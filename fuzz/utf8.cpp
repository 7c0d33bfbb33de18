// UTF-8 checking and repair on any bytes: the repair is always valid, and valid text is kept as is.
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto repaired = nubo::core::repair_utf8(text);
    if (!nubo::core::valid_utf8(repaired)) std::abort();
    if (nubo::core::valid_utf8(text) && repaired != text) std::abort();
    return 0;
}
