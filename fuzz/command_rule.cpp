// Command rules as people and agents write them: a rule that reads has a canonical text that
// reads back to the same words. Shell text as agents write it: lexed and checked against a
// policy built from the same input, without failing; no command is ever empty.
#include "shared/src/command_rules/checker.hpp"
#include "shared/src/command_rules/command_rules.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::command_rules;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto commands = extract(text))
        for (const auto& command : *commands)
            if (command.empty()) std::abort();
    Policy policy;
    policy.allow = {{"git", "status"}};
    policy.deny = {{"rm"}};
    (void)Checker(policy, std::nullopt).script(text, 0);
    (void)Checker(policy, std::nullopt).shell_args({"-c", std::string(text)});

    auto words = parse_rule(text);
    if (!words) return 0;
    auto again = parse_rule(normalized(*words));
    if (!again || *again != *words) std::abort();
    return 0;
}
