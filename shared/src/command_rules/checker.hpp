#pragma once
// Whether every command a shell script would start may run under an agent's command rules: a
// deny rule blocks what it matches; with allow rules, everything else must match one or be a
// harmless builtin. What cannot be seen before it runs is refused.
#include "shared/src/command_rules/lexer.hpp"
#include "shared/src/command_rules/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::command_rules {

struct Blocked {
    std::string command_text;
    std::string reason_text;
    // "`command` reason"
    std::string text() const;
    bool operator==(const Blocked&) const = default;
};

using Check = std::optional<Blocked>;

// The checks of one policy. `path` is the PATH the checked shell runs with: an allow rule
// matches a command written as a path only when that path is the program the rule's name finds
// there.
class Checker {
public:
    Checker(const Policy& policy, std::optional<std::string> path) : policy_(policy), path_(std::move(path)) {}

    // The arguments a shell was started with, without its program name.
    Check shell_args(const std::vector<std::string>& args) const;
    Check script(std::string_view script, std::size_t depth) const;
    Check command(std::vector<Word> words, std::size_t depth) const;

private:
    const Policy& policy_;
    std::optional<std::string> path_;

    bool any_rule() const { return !policy_.allow.empty() || !policy_.deny.empty(); }
    bool allowed_by_rule(const std::vector<Word>& words) const;
    bool same_program(std::string_view rule_word, std::string_view command_word) const;
};

// The same checks with this process's PATH, which the command hub's shell shares with the job.
Check check_shell_args(const Policy& policy, const std::vector<std::string>& args);
Check check_script(const Policy& policy, std::string_view script, std::size_t depth = 0);
Check check_command(const Policy& policy, std::vector<Word> words, std::size_t depth = 0);

// Whether the command starts with the rule's words: the first compared after its last "/", each
// rule word a glob, no dynamic word matched.
bool matches(const std::vector<std::string>& rule, const std::vector<Word>& words);
// "*" is any run of characters, "/" included; every other character is itself.
bool glob(std::string_view pattern, std::string_view text);
// NAME=..., the name a letter or "_" followed by letters, digits and "_".
bool is_assignment(const Word& word);
// The words joined with spaces, a dynamic word as "$…", cut to 120 characters.
std::string shown(const std::vector<Word>& words);
// The back-ends whose shells apply command rules.
bool enforced_for(std::string_view backend);

}  // namespace nubo::command_rules
