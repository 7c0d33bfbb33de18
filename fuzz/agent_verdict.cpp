// Reviewers' verdicts and judges' picks.
#include "agent/src/world/prompts/verdict.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::prompts;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = readable_verdict(text)) (void)v->wants_fix();
    (void)parse_verdict(text);
    auto pick = parse_pick(text, {1, 2, 3});
    if (pick && (*pick < 1 || *pick > 3)) std::abort();
    return 0;
}
