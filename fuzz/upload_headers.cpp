// The headers of an upload and of a download: any Content-Type gives a type of token halves or
// the download type, and any Range gives nothing or one range inside the file.
#include "shared/src/media/media.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto type = media::upload_type(text);
    auto slash = type.find('/');
    if (slash == std::string::npos || !media::is_type_token(std::string_view(type).substr(0, slash)) ||
        !media::is_type_token(std::string_view(type).substr(slash + 1)))
        std::abort();
    for (std::uint64_t file : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}}) {
        auto range = media::parse_range(text, file);
        if (range && (range->first > range->last || range->last >= file)) std::abort();
    }
    return 0;
}
