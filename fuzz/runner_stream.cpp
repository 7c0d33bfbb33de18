// What a runner reads from outside on its own: the wake stream's text, however the network cuts
// it into pieces, and the shared-folders file the desktop application writes.
#include "agent/src/remote_runner/shared_folders.hpp"
#include "agent/src/remote_runner/wake_stream.hpp"

#include "core/json/reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The same bytes count the same wakes in one piece and cut every few bytes (the first byte
    // picks the stride).
    remote_runner::WakeLines whole, pieces;
    auto once = whole.feed(text);
    std::size_t stride = size ? 1 + data[0] % 7 : 1, cut = 0;
    for (std::size_t at = 0; at < size; at += stride) cut += pieces.feed(text.substr(at, stride));
    if (once != cut) std::abort();

    auto folders = core::json::read<std::vector<remote_runner::SharedFolder>>(text);
    if (folders) {
        for (const auto& f : *folders) (void)remote_runner::home_relative(f.path, std::string("/home/ann"));
    }
    return 0;
}
