// Files an agent shows and the names it gives them: the type is told from any bytes without
// reading past them, and every name becomes a plain file name of safe characters with an
// extension, never a path.
#include "shared/src/media/media.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto mime = media::sniff(bytes);
    auto checked = media::checked(bytes);
    if (checked.has_value() != mime.has_value()) std::abort();
    auto name = media::file_name(bytes, mime.value_or("image/png"));
    if (name.empty() || name.front() == '.' || name.find('.') == std::string::npos || name.size() > 110) std::abort();
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            std::abort();
    return 0;
}
