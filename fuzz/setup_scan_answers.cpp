// A person's answer to the setup request card, as typed or as the card's state sent back: it is
// read against every known program offered. An order only ever holds offered programs in their
// order and one of the card's windows, and a decline never makes one.
#include "shared/src/setup_scan/scan_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = nubo::setup_scan;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> offered = {"omp", "claude", "codex", "cursor"};
    for (const auto& [key, value] : s::answer_lines(text))
        if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
    auto order = s::parse_request(text, offered);
    if (s::is_decline(text) && order) std::abort();
    if (order) {
        if (order->sources.empty() || !std::ranges::is_sorted(order->sources)) std::abort();
        if (order->days != 7 && order->days != 30 && order->days != 90) std::abort();
    }
    return 0;
}
