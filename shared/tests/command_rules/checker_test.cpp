// Command rules as the command hub's shell applies them: deny rules always, allow rules for
// everything else, and refusals for what cannot be seen before it runs.
#include "shared/src/command_rules/checker.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nubo::command_rules {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAllowed = "is not on the allowed command rules";
constexpr std::string_view kDenied = "matches a blocked command rule";
constexpr std::string_view kFinds = "changes where programs are found or how they start, which command rules cannot check";
constexpr std::string_view kNoCommand = "starts a shell without a command, which command rules cannot check";
constexpr std::string_view kDynamicName = "runs a command whose name is only known when it runs, which command rules cannot check";

Policy policy(std::vector<std::vector<std::string>> allow, std::vector<std::vector<std::string>> deny) {
    Policy p;
    p.allow = std::move(allow);
    p.deny = std::move(deny);
    return p;
}

// "<ok>", or the refusal as the agent reads it.
std::string verdict(const Checker& checker, std::string_view script) {
    auto b = checker.script(script, 0);
    return b ? b->text() : "<ok>";
}

struct Case {
    std::string script, result;
};

// A folder on PATH holding the job's real `git` and `npm`, and another program of the same name
// elsewhere.
struct Programs {
    testing::TempDir dir;
    fs::path bin = dir.path() / "bin";
    fs::path other = dir.path() / "x";
    Programs() {
        for (const auto& folder : {bin, other})
            for (const char* name : {"git", "npm", "echo"}) {
                fs::create_directories(folder);
                std::ofstream(folder / name) << "#!/bin/sh\n";
                fs::permissions(folder / name, fs::perms::owner_all);
            }
    }
};

TEST(CommandChecker, AllowRulesLetOnlyTheirOwnProgramsAndHarmlessBuiltinsRun) {
    Programs p;
    auto rules = policy({{"git", "status"}, {"npm", "test"}, {"sudo", "apt"}, {"apt", "install"}}, {});
    Checker checker(rules, p.bin.string());
    const std::string real_git = (p.bin / "git").string(), own_git = (p.other / "git").string();
    const Case cases[] = {
        {"git status -s", "<ok>"},
        {"cd src && npm test", "<ok>"},
        {"echo done; FOO=1", "<ok>"},
        {"FOO=1 git status", "<ok>"},
        {real_git + " status", "<ok>"},
        {"sudo apt install x", "<ok>"},
        {"ls", "`ls` " + std::string(kNotAllowed)},
        {"./git status", "`./git status` " + std::string(kNotAllowed)},
        {own_git + " status", "`" + own_git + " status` " + std::string(kNotAllowed)},
        {(p.other / "echo").string() + " hi", "`" + (p.other / "echo").string() + " hi` " + std::string(kNotAllowed)},
        {"sudo rm x", "`sudo rm x` " + std::string(kNotAllowed)},
        {"$TOOL build", "`$… build` " + std::string(kDynamicName)},
        {"if $TOOL; then x; fi", "`$…` " + std::string(kDynamicName)},
        {"source ./env.sh", "`source ./env.sh` runs a script file that is not on the allowed command rules"},
        {"source /tmp/x/shell-snapshots/snap.sh", "<ok>"},
        // What decides which program a name starts is the agent's to change only without rules.
        {"PATH=" + p.other.string() + ":$PATH git status", "`$… git status` " + std::string(kFinds)},
        {"export PATH=/tmp/x", "`export PATH=/tmp/x` " + std::string(kFinds)},
        {"declare -x LD_PRELOAD=/tmp/l.so", "`declare -x LD_PRELOAD=/tmp/l.so` " + std::string(kFinds)},
        {"BASH_ENV=./x.sh bash -c 'git status'", "`BASH_ENV=./x.sh bash -c git status` " + std::string(kFinds)},
        {"env GIT_DIR=/tmp/r git status", "`env GIT_DIR=/tmp/r git status` " + std::string(kFinds)},
        {"hash -p /tmp/x/git git", "`hash -p /tmp/x/git git` " + std::string(kFinds)},
        {"export FOO=1 && git status", "<ok>"},
        {"echo 'unclosed", "`echo 'unclosed` has an unclosed quote"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(checker, c.script), c.result) << c.script;
}

TEST(CommandChecker, DenyRulesSeeThroughShellsWrappersSubstitutionsAndExpansions) {
    auto rules = policy({}, {{"rm"}, {"git", "push", "--force*"}});
    Checker checker(rules, std::nullopt);
    for (std::string script : {"bash -c \"rm -rf x\"", "zsh -c -l 'rm x'", "sudo -u admin rm -rf x", "env A=1 nice -n 5 rm x",
                               "timeout -s KILL 10 rm x", "echo $(rm x)", "echo \"$(rm x)\"", "trap 'rm x' EXIT", "eval rm x"})
        EXPECT_EQ(verdict(checker, script).substr(0, 4), "`rm ") << script;
    EXPECT_EQ(verdict(checker, "/usr/bin/git push --force"), "`/usr/bin/git push --force` " + std::string(kDenied));
    EXPECT_EQ(verdict(checker, "git push --force-with-lease origin"), "`git push --force-with-lease origin` " + std::string(kDenied));
    EXPECT_EQ(verdict(checker, "git push origin --force"), "<ok>");
    EXPECT_EQ(verdict(checker, "eval \"$CMD\""), "`eval $…` evaluates text only known when it runs, which command rules cannot check");
    // The shell would expand these into `rm`, or read its commands where the rules cannot see.
    for (const auto& c : {Case{"/bin/r? -rf x", "`$… -rf x` "}, Case{"/bin/r[m] x", "`$… x` "}, Case{"{rm,-rf,x}", "`$…` "}})
        EXPECT_EQ(verdict(checker, c.script), c.result + std::string(kDynamicName)) << c.script;
    EXPECT_EQ(verdict(checker, "echo 'rm x' | bash"), "`bash` " + std::string(kNoCommand));
    EXPECT_EQ(verdict(checker, "bash <<EOF\nrm x\nEOF"), "`bash` " + std::string(kNoCommand));
    EXPECT_EQ(verdict(checker, "sh s.sh"), "`sh s.sh` " + std::string(kNoCommand));
}

TEST(CommandChecker, ShellArgumentsAndNesting) {
    auto deny = policy({}, {{"rm"}});
    auto allow = policy({{"git", "status"}}, {});
    Checker d(deny, std::nullopt), a(allow, std::nullopt);
    auto args = [](const Checker& c, std::vector<std::string> v) {
        auto b = c.shell_args(v);
        return b ? b->text() : "<ok>";
    };
    EXPECT_EQ(args(a, {"-c"}), "`-c` " + std::string(kNoCommand));
    EXPECT_EQ(args(a, {"-o", "pipefail", "-c", "make"}), "`-o pipefail -c make` " + std::string(kNoCommand));
    EXPECT_EQ(args(a, {"-c", "-l", "git status"}), "<ok>");
    EXPECT_EQ(args(d, {"--"}), "<ok>");
    EXPECT_EQ(args(a, {"--"}), "`--` " + std::string(kNoCommand));
    EXPECT_EQ(args(d, {"-c", "rm x"}), "`rm x` " + std::string(kDenied));
    // Without any rule the agent's shell runs what it is given.
    Policy none;
    EXPECT_EQ(args(Checker(none, std::nullopt), {"script.sh"}), "<ok>");
    EXPECT_EQ(args(Checker(none, std::nullopt), {"-c", "PATH=/x bash s.sh; {rm,x}"}), "<ok>");

    std::string eight, nine = "nohup ";
    for (int i = 0; i < 8; ++i) eight += "nohup ";
    nine += eight;
    EXPECT_EQ(verdict(d, eight + "ls"), "<ok>");
    EXPECT_EQ(verdict(d, nine + "ls"), "`ls` nests commands too deeply to check");
}

TEST(CommandChecker, SmallRules) {
    struct GlobCase {
        std::string pattern, text;
        bool match;
    };
    for (const auto& c : {GlobCase{"a*", "a/b", true}, GlobCase{"*b", "ab", true}, GlobCase{"a*c*e", "abcde", true},
                          GlobCase{"a?", "ab", false}, GlobCase{"abc", "abcd", false}, GlobCase{"*", "", true}})
        EXPECT_EQ(glob(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    EXPECT_TRUE(is_assignment({"OUT=", true}));
    EXPECT_FALSE(is_assignment({"=x", false}));
    EXPECT_FALSE(is_assignment({"1A=x", false}));
    std::vector<Word> long_words(30, Word{"abcd", false});
    EXPECT_EQ(shown(std::vector<Word>(3, Word{"ab", false})), "ab ab ab");
    auto cut = shown(long_words);
    EXPECT_TRUE(cut.ends_with("…"));
    EXPECT_EQ(cut.size(), 120 + std::string("…").size());
    EXPECT_TRUE(enforced_for("claude"));
    EXPECT_TRUE(enforced_for("opencode"));
    EXPECT_FALSE(enforced_for("codex"));
}

}  // namespace
}  // namespace nubo::command_rules
