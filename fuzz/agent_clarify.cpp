// Questions a task session asks before big work, bounded for the person.
#include "agent/src/world/prompts/clarify.hpp"

#include "core/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    auto c = prompts::parse_clarification(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!c) return 0;
    if (core::text::is_blank(c->text) || c->choices.size() > 4) std::abort();
    for (const auto& choice : c->choices)
        if (choice.empty()) std::abort();
    return 0;
}
