#pragma once
// Command rules: "allow" or "deny" followed by a command and its first words, which the runner's
// command checker matches shell commands against.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::command_rules {

// The operations that add a rule refuse once the person has this many.
inline constexpr std::size_t kMaxRules = 200;

// Why a command rule was refused; `text()` is what the person or agent reads.
struct RuleError {
    enum class Kind { malformed, not_your_agent, too_many };
    Kind kind = Kind::malformed;
    std::string sentence{};  // the malformed rule's sentence

    static RuleError malformed(std::string sentence) { return {Kind::malformed, std::move(sentence)}; }
    static RuleError not_your_agent() { return {Kind::not_your_agent, {}}; }
    static RuleError too_many() { return {Kind::too_many, {}}; }

    std::string text() const;
    bool operator==(const RuleError&) const = default;
};

// The rule's words (quotes group words and are dropped; trailing lone "*" words are dropped), or
// the malformed error with its sentence.
std::expected<std::vector<std::string>, RuleError> parse_rule(std::string_view text);

// The canonical text of the words, which parse_rule reads back to the same words.
std::string normalized(const std::vector<std::string>& words);

}  // namespace nubo::command_rules
