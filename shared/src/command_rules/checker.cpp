#include "shared/src/command_rules/checker.hpp"

#include "shared/src/environment/names.hpp"

#include "core/env.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace nubo::command_rules {

namespace {

constexpr std::string_view kDynamicName = "runs a command whose name is only known when it runs, which command rules cannot check";
constexpr std::string_view kTooDeep = "nests commands too deeply to check";
constexpr std::string_view kDenied = "matches a blocked command rule";
constexpr std::string_view kDynamicEval = "evaluates text only known when it runs, which command rules cannot check";
constexpr std::string_view kScriptFile = "runs a script file that is not on the allowed command rules";
constexpr std::string_view kDynamicShell = "runs shell text only known when it runs, which command rules cannot check";
constexpr std::string_view kNotAllowed = "is not on the allowed command rules";
constexpr std::string_view kNoCommand = "starts a shell without a command, which command rules cannot check";
constexpr std::string_view kFindsPrograms =
    "changes where programs are found or how they start, which command rules cannot check";

constexpr std::array<std::string_view, 10> kKeywords = {"!", "{", "if", "do", "then", "else", "elif", "time", "while", "until"};
constexpr std::array<std::string_view, 4> kCompound = {"for", "case", "select", "function"};
constexpr std::array<std::string_view, 5> kShells = {"sh", "bash", "dash", "zsh", "ksh"};
constexpr std::array<std::string_view, 5> kDeclarations = {"export", "declare", "typeset", "local", "readonly"};
constexpr std::array<std::string_view, 41> kHarmless = {
    "cd",    "pwd",    "true",     "false", "echo",  "printf", "test",   "[",        "[[",   "]]",   "export",
    "unset", "set",    "shopt",    "setopt", "unsetopt", "read", "local", "declare", "typeset", "return", "exit",
    "break", "continue", "shift",  "wait",  "unalias", "type", "hash",   "umask",    ":",    "{",    "}",
    "!",     "fi",     "done",     "esac",  "then",  "else",   "do",     "in"};

struct Wrapper {
    std::string_view name;
    std::vector<std::string_view> valued;
};
const std::array<Wrapper, 15>& wrappers() {
    static const std::array<Wrapper, 15> w = {{
        {"env", {}},
        {"timeout", {"-s", "-k", "--signal", "--kill-after"}},
        {"xargs", {"-n", "-L", "-P", "-s", "-I", "-E", "-d", "-a"}},
        {"nice", {"-n"}},
        {"sudo", {"-u", "-g", "-C", "-D"}},
        {"exec", {}}, {"time", {}}, {"doas", {}}, {"nohup", {}}, {"stdbuf", {}},
        {"command", {}}, {"builtin", {}}, {"caffeinate", {}}, {"noglob", {}}, {"nocorrect", {}},
    }};
    return w;
}

bool one_of(std::string_view text, const auto& names) {
    return std::ranges::any_of(names, [&](std::string_view n) { return n == text; });
}

std::string_view after_last_slash(std::string_view text) {
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

Blocked blocked(const std::vector<Word>& words, std::string_view reason) { return {shown(words), std::string(reason)}; }

bool option(const Word& w) { return !w.dynamic && !w.literal.empty() && w.literal.front() == '-'; }

// A name whose value decides which program a command starts, or how a shell or loader starts:
// PATH (and zsh's tied `path`), the shells' start-up files, the loaders', git's and the
// product's own variables.
bool finds_programs(std::string_view name) { return name == "path" || environment::reserved_name(name); }

std::string_view assigned_name(const Word& w) { return std::string_view(w.literal).substr(0, w.literal.find('=')); }

}  // namespace

std::string Blocked::text() const { return "`" + command_text + "` " + reason_text; }

bool glob(std::string_view pattern, std::string_view text) {
    auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == text;
    auto head = pattern.substr(0, star);
    if (!text.starts_with(head)) return false;
    auto rest = pattern.substr(star + 1);
    if (rest.empty()) return true;
    auto tail = text.substr(head.size());
    for (std::size_t from = 0; from <= tail.size(); ++from)
        if (glob(rest, tail.substr(from))) return true;
    return false;
}

bool matches(const std::vector<std::string>& rule, const std::vector<Word>& words) {
    if (rule.size() > words.size()) return false;
    if (rule.empty()) return true;
    if (words.front().dynamic) return false;
    if (!glob(after_last_slash(rule.front()), after_last_slash(words.front().literal))) return false;
    for (std::size_t i = 1; i < rule.size(); ++i)
        if (words[i].dynamic || !glob(rule[i], words[i].literal)) return false;
    return true;
}

bool is_assignment(const Word& word) {
    auto eq = word.literal.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    auto c0 = word.literal.front();
    if (!((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z') || c0 == '_')) return false;
    return std::all_of(word.literal.begin(), word.literal.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string shown(const std::vector<Word>& words) {
    std::string text;
    std::size_t weight = 0;
    for (const auto& w : words) {
        if (!text.empty()) text += ' ';
        text += w.dynamic ? "$…" : w.literal;
        weight += w.literal.size() + 1;
    }
    auto cut = std::string(core::text::first_chars(text, 120));
    return weight > 120 ? cut + "…" : cut;
}

bool enforced_for(std::string_view backend) { return backend == "claude" || backend == "opencode"; }

bool Checker::same_program(std::string_view rule_word, std::string_view command_word) const {
    // A relative path runs whatever lies in the shell's folder at that moment: never the rule's.
    if (!command_word.starts_with('/')) return false;
    core::process::Command probe{std::string(rule_word)};
    if (path_) probe.env("PATH", *path_);
    else probe.env_remove("PATH");
    auto found = core::process::resolve_program(probe);
    if (!found) return false;
    std::error_code ec1, ec2;
    auto a = std::filesystem::canonical(*found, ec1);
    auto b = std::filesystem::canonical(std::string(command_word), ec2);
    return !ec1 && !ec2 && a == b;
}

bool Checker::allowed_by_rule(const std::vector<Word>& words) const {
    return std::ranges::any_of(policy_.allow, [&](const auto& rule) {
        if (!matches(rule, words)) return false;
        const auto& first = words.front().literal;
        return first.find('/') == std::string::npos || same_program(rule.front(), first);
    });
}

Check Checker::shell_args(const std::vector<std::string>& args) const {
    if (!any_rule()) return std::nullopt;
    std::size_t i = 0;
    bool stopped = false;
    for (; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--") {
            if (i + 1 == args.size() && policy_.allow.empty()) return std::nullopt;
            stopped = true;
            break;
        }
        if (a.starts_with('+') || (a.starts_with("--") && a.size() > 2)) continue;
        if (a.starts_with('-')) {
            if (a.find('c') != std::string::npos) break;
            continue;
        }
        stopped = true;
        break;
    }
    if (i == args.size() || stopped) {
        if (stopped || !policy_.allow.empty()) return Blocked{std::string(core::text::first_chars(joined(args), 80)), std::string(kNoCommand)};
        return std::nullopt;
    }
    std::size_t t = i + 1;
    while (t < args.size() && args[t].starts_with('-') && args[t] != "--") ++t;
    if (t < args.size() && args[t] == "--") ++t;
    if (t >= args.size()) return Blocked{joined(args), std::string(kNoCommand)};
    return script(args[t], 0);
}

Check Checker::script(std::string_view text, std::size_t depth) const {
    auto commands = extract(text, depth);
    if (!commands) return Blocked{std::string(core::text::first_chars(text, 80)), commands.error()};
    for (auto& c : *commands)
        if (auto b = command(std::move(c), depth)) return b;
    return std::nullopt;
}

Check Checker::command(std::vector<Word> words, std::size_t depth) const {
    auto first = std::ranges::find_if_not(words, is_assignment);
    // An assignment in front of a command, or alone, reaches that command or the rest of the
    // script: a PATH of the agent's own would start its programs under allowed names.
    if (any_rule())
        for (auto w = words.begin(); w != first; ++w)
            if (finds_programs(assigned_name(*w))) return blocked(words, kFindsPrograms);
    words.erase(words.begin(), first);
    while (!words.empty()) {
        if (words.front().dynamic) return blocked(words, kDynamicName);
        if (!one_of(words.front().literal, kKeywords)) break;
        words.erase(words.begin());
    }
    if (words.empty()) return std::nullopt;
    if (one_of(words.front().literal, kCompound)) return std::nullopt;
    if (depth > kMaxDepth) return blocked(words, kTooDeep);
    for (const auto& rule : policy_.deny)
        if (matches(rule, words)) return blocked(words, kDenied);

    auto name = after_last_slash(words.front().literal);
    // A path runs the file it names: with allow rules it must be the program its name finds on
    // PATH, or the agent's own program would run under an allowed name.
    bool written_as_path = words.front().literal.find('/') != std::string::npos;
    if (written_as_path && !policy_.allow.empty() && !same_program(name, words.front().literal))
        return blocked(words, kNotAllowed);
    auto rest = [&](std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i].literal;
        return text;
    };
    if (name == "eval") {
        if (std::any_of(words.begin() + 1, words.end(), [](const Word& w) { return w.dynamic; }))
            return blocked(words, kDynamicEval);
        return script(rest(1), depth + 1);
    }
    if (name == "trap") {
        if (words.size() > 1 && !words[1].dynamic) return script(words[1].literal, depth + 1);
        return std::nullopt;
    }
    if (name == "." || name == "source") {
        bool snapshot = words.size() > 1 && !words[1].dynamic &&
                        words[1].literal.find("/shell-snapshots/") != std::string::npos;
        if (!policy_.allow.empty() && !snapshot && !allowed_by_rule(words)) return blocked(words, kScriptFile);
        return std::nullopt;
    }
    if (one_of(name, kShells)) {
        auto is_c = [](const Word& w) {
            return !w.dynamic && !w.literal.empty() && w.literal.starts_with('-') && !w.literal.starts_with("--") &&
                   w.literal.find('c') != std::string::npos;
        };
        auto c = std::find_if(words.begin(), words.end(), is_c);
        if (c != words.end()) {
            auto t = c + 1;
            while (t != words.end() && option(*t) && t->literal != "--") ++t;
            if (t != words.end() && !t->dynamic && t->literal == "--") ++t;
            if (t != words.end()) {
                if (t->dynamic) return blocked(words, kDynamicShell);
                return script(t->literal, depth + 1);
            }
        }
        // A shell without -c text reads its commands from a pipe, a here-document or a file,
        // none of which the rules can see.
        if (any_rule()) return blocked(words, kNoCommand);
    }
    if (any_rule() && one_of(name, kDeclarations))
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (option(words[i])) continue;
            if (words[i].dynamic && !is_assignment(words[i])) return blocked(words, kFindsPrograms);
            if (finds_programs(assigned_name(words[i]))) return blocked(words, kFindsPrograms);
        }
    if (any_rule() && name == "hash")
        for (std::size_t i = 1; i < words.size(); ++i)
            if (option(words[i]) && words[i].literal.find('p') != std::string::npos) return blocked(words, kFindsPrograms);

    if (auto wrapper = std::ranges::find(wrappers(), name, &Wrapper::name); wrapper != wrappers().end()) {
        std::size_t i = 1;
        bool duration = name == "timeout";
        while (i < words.size()) {
            const auto& w = words[i];
            if (option(w)) {
                i += one_of(w.literal, wrapper->valued) ? 2 : 1;
            } else if (name == "env" && is_assignment(w)) {
                if (any_rule() && finds_programs(assigned_name(w))) return blocked(words, kFindsPrograms);
                ++i;
            } else if (duration) {
                duration = false;
                ++i;
            } else {
                break;
            }
        }
        if ((name == "sudo" || name == "doas") && !policy_.allow.empty() && !allowed_by_rule(words))
            return blocked(words, kNotAllowed);
        if (i < words.size()) return command(std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(i), words.end()), depth + 1);
        return std::nullopt;
    }

    if (policy_.allow.empty()) return std::nullopt;
    if ((!written_as_path && one_of(name, kHarmless)) || allowed_by_rule(words)) return std::nullopt;
    return blocked(words, kNotAllowed);
}

Check check_shell_args(const Policy& policy, const std::vector<std::string>& args) {
    return Checker(policy, core::env::get("PATH")).shell_args(args);
}
Check check_script(const Policy& policy, std::string_view script, std::size_t depth) {
    return Checker(policy, core::env::get("PATH")).script(script, depth);
}
Check check_command(const Policy& policy, std::vector<Word> words, std::size_t depth) {
    return Checker(policy, core::env::get("PATH")).command(std::move(words), depth);
}

}  // namespace nubo::command_rules
