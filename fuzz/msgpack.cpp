// MessagePack frames from the speech gateway: a stream of values read one after another. Every
// value read must encode again and read back to itself.
#include "api/src/msgpack.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace msgpack = nubo::msgpack;
    msgpack::ByteView bytes(data, size);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto value = msgpack::read(bytes, pos, 0);
        if (!value) break;
        auto again = msgpack::encode(*value);
        std::size_t at = 0;
        auto back = msgpack::read(again, at, 0);
        if (!back || *back != *value || at != again.size()) std::abort();
    }
    return 0;
}
