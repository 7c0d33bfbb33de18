// The shell lexer behind command rules: the commands a script would start, the words whose text
// only the running shell knows, and the scripts it refuses to read.
#include "shared/src/command_rules/lexer.hpp"

#include <gtest/gtest.h>

namespace nubo::command_rules {
namespace {

// A command as text: words joined with spaces, a dynamic word marked with a leading "~".
std::vector<std::string> commands_of(std::string_view script) {
    auto got = extract(script);
    if (!got) return {"error: " + got.error()};
    std::vector<std::string> out;
    for (const auto& command : *got) {
        std::string line;
        for (const auto& w : command) line += (line.empty() ? "" : " ") + std::string(w.dynamic ? "~" : "") + w.literal;
        out.push_back(line);
    }
    return out;
}

TEST(CommandLexer, ScriptsGiveTheirCommandsSubstitutionsFirst) {
    struct Case {
        std::string script;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"git status && rm -rf build", {"git status", "rm -rf build"}},
        {"echo \"$(whoami)\" > out.txt", {"whoami", "echo ~"}},
        {"FOO=1 make 2>&1 | tee log", {"FOO=1 make", "tee log"}},
        {"cat <<'EOF'\nrm -rf /\nEOF\nls", {"cat", "ls"}},
        {"cat <<EOF\n\t\tEOF\nls", {"cat", "ls"}},
        {"cat <<EOF\nEOF \nls", {"cat"}},
        {"echo a#b # comment", {"echo a#b"}},
        {"x=$(( $(date +%s) + 1 ))", {"date +%s", "~ + 1", "~x="}},
        {"echo $ \"cost: $\"", {"echo $ cost: $"}},
        {"echo $(cmd)$", {"cmd", "echo ~$"}},
        {"$'rm' -rf x", {"~ -rf x"}},
        {"(cd x; make)", {"cd x", "make"}},
        {"diff <(ls a) <(ls b)", {"ls a", "ls b", "diff ~ ~"}},
        {"a2>f ec\\\nho `id`", {"id", "a2 echo ~"}},
        {"  # only a comment\n;;  &", {}},
        // The shell expands these before it runs anything.
        {"/bin/r? -rf x; /bin/r[m] x; {rm,-rf,x}; {a..c}", {"~/bin/r? -rf x", "~/bin/r[m] x", "~{rm,-rf,x}", "~{a..c}"}},
        {"'*' \\? [ -f x ] { a; } \"{a,b}\"", {"* ? [ -f x ] { a", "} {a,b}"}},
    };
    for (const auto& c : cases) EXPECT_EQ(commands_of(c.script), c.commands) << c.script;
}

TEST(CommandLexer, WhatItCannotFollowIsAnError) {
    struct Case {
        std::string script, error;
    };
    std::string eight = "x", nine = "x";
    for (int i = 0; i < 8; ++i) eight = "$(" + eight + ")";
    nine = "$(" + eight + ")";
    const Case cases[] = {
        {"echo 'unclosed", "has an unclosed quote"},
        {"echo \"unclosed", "has an unclosed quote"},
        {"echo `id", "has an unclosed backquote"},
        {"echo $(id", "has an unclosed bracket"},
        {"ls >", "ends in the middle of a redirection"},
        {"cat <<", "ends in the middle of a redirection"},
        {nine, "nests commands too deeply to check"},
        {std::string(kMaxScriptBytes + 1, 'a'), "is too long to check"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands_of(c.script), std::vector<std::string>{"error: " + c.error}) << c.script.substr(0, 40);
    EXPECT_TRUE(extract(eight));
    EXPECT_TRUE(extract(std::string(kMaxScriptBytes, 'a')));
}

}  // namespace
}  // namespace nubo::command_rules
