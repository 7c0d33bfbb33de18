// Compressed request bodies as a runner may send them: every decoder takes any bytes without
// failing hard, and never hands back more than the limit it was given.
#include "core/http/codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::core::http;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kLimit = 64 * 1024;
    for (auto decode : {gzip_decompress, deflate_decompress, brotli_decompress, zstd_decompress}) {
        auto out = decode(bytes, kLimit);
        if (out && out->size() > kLimit) std::abort();
    }
    return 0;
}
