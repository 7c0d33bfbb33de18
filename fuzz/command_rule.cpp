// Command rules as people and agents write them: a rule that reads has a canonical text that
// reads back to the same words.
#include "shared/src/command_rules/command_rules.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::command_rules;
    auto words = parse_rule(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!words) return 0;
    auto again = parse_rule(normalized(*words));
    if (!again || *again != *words) std::abort();
    return 0;
}
