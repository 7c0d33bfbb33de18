#pragma once
// Reading a shell script (the syntax bash and zsh share) into the commands it would start,
// without running, expanding or looking up anything. What only the running shell could know is
// marked, so that the checker refuses what it cannot see.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::command_rules {

struct Word {
    std::string literal;   // the text after quote removal; expansions contribute nothing
    bool dynamic = false;  // an expansion, a substitution, an unquoted glob or a brace list
    bool operator==(const Word&) const = default;
};
using Command = std::vector<Word>;

inline constexpr std::size_t kMaxScriptBytes = 0x40000;
inline constexpr std::size_t kMaxDepth = 8;

// The commands of the script: first those of its substitutions, in the order they close, then
// its own in script order. Or one of the lexer's fixed phrases ("has an unclosed quote", ...).
std::expected<std::vector<Command>, std::string> extract(std::string_view script, std::size_t depth = 0);

}  // namespace nubo::command_rules
