// The shell that a runner's remote terminal starts.
#include "shared/src/terminal/terminal.hpp"

#include "core/env.hpp"
#include "core/utf8.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace nubo::terminal {

namespace {

constexpr std::string_view kFallbackShell = "/bin/zsh";
constexpr std::size_t kPasswdBuffer = 16'384;

// Names that a user database gives to accounts without a shell of their own.
constexpr std::array<std::string_view, 4> kNotShells = {"sh", "true", "false", "nologin"};

bool usable(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto name = std::string_view(path).substr(path.rfind('/') + 1);
    for (auto not_shell : kNotShells) {
        if (name == not_shell) return false;
    }
    return true;
}

std::optional<std::string> database_shell() {
    std::vector<char> buffer(kPasswdBuffer);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return std::nullopt;
    std::string shell(found->pw_shell);
    if (!core::valid_utf8(shell)) return std::nullopt;
    return shell;
}

}  // namespace

std::string login_shell_of(const std::optional<std::string>& database_shell, const std::optional<std::string>& env_shell) {
    for (const auto* candidate : {&database_shell, &env_shell}) {
        if (*candidate && usable(**candidate)) return **candidate;
    }
    return std::string(kFallbackShell);
}

std::string login_shell() { return login_shell_of(database_shell(), core::env::get("SHELL")); }

}  // namespace nubo::terminal
