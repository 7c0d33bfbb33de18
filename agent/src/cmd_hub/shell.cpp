#include "agent/src/cmd_hub/shell.hpp"

#include "core/env.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace nubo::cmd_hub {

namespace {

constexpr std::string_view kUnreadable = "could not be checked because the command rules are unreadable";
constexpr std::string_view kDefaultShell = "/bin/bash";

std::optional<std::string> resolved(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? std::nullopt : std::optional<std::string>(canonical.string());
}

}  // namespace

std::optional<command_rules::Blocked> rules_verdict(const std::optional<std::string>& rules,
                                                    const std::vector<std::string>& args) {
    if (!rules) return std::nullopt;
    if (core::valid_utf8(*rules))
        if (auto policy = core::json::read<command_rules::Policy>(*rules))
            return command_rules::check_shell_args(*policy, args);
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return command_rules::Blocked{std::string(core::text::first_chars(joined, 80)), std::string(kUnreadable)};
}

std::string real_shell(const std::optional<std::string>& configured, const std::optional<std::string>& own_path) {
    if (!configured) return std::string(kDefaultShell);
    auto target = resolved(*configured);
    if ((target && target == own_path) || (!target && !own_path)) return std::string(kDefaultShell);
    return *configured;
}

void run_shell(int argc, char** argv) {
    auto own = resolved("/proc/self/exe");
    auto shell = real_shell(core::env::get("NUBO_REAL_SHELL"), own);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto blocked = rules_verdict(core::env::get("NUBO_COMMAND_RULES"), args)) {
        auto line = "Nubo blocked this command: " + blocked->text() +
                    ". Your owner sets command rules in Settings > Keys or by asking their main agent.\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::exit(126);
    }
    std::vector<char*> child{shell.data()};
    for (auto& a : args) child.push_back(a.data());
    child.push_back(nullptr);
    ::execv(shell.c_str(), child.data());
    auto line = "nubo shell: could not start " + shell + ": " + std::strerror(errno) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::exit(127);
}

}  // namespace nubo::cmd_hub
