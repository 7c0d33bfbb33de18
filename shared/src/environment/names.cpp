#include "shared/src/environment/names.hpp"

#include <array>

namespace nubo::environment {

namespace {

constexpr std::array<std::string_view, 6> kReservedPrefixes = {"WORLD_", "NUBO_", "MIREL_", "LD_", "DYLD_", "GIT_"};

constexpr std::array<std::string_view, 39> kReserved = {
    "PWD",          "TMP",          "ENV",           "IFS",           "PS4",           "PATH",
    "HOME",         "USER",         "TEMP",          "TERM",          "SHELL",         "CDPATH",
    "TMPDIR",       "OLDPWD",       "LOGNAME",       "RUBYLIB",       "RUBYOPT",       "ZDOTDIR",
    "BASH_ENV",     "PERL5LIB",     "PERL5OPT",      "BASHOPTS",      "REDIS_URL",     "NODE_PATH",
    "SHELLOPTS",    "GLOBIGNORE",   "PYTHONHOME",    "PYTHONPATH",    "CODEX_HOME",    "CONFIG_PATH",
    "RUSTDOCFLAGS", "NODE_OPTIONS", "RUSTC_WRAPPER", "_JAVA_OPTIONS", "PYTHONSTARTUP", "PROMPT_COMMAND",
    "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "CLAUDE_CONFIG_DIR"};

bool upper_or_underscore(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

bool reserved_name(std::string_view name) {
    for (auto prefix : kReservedPrefixes)
        if (name.starts_with(prefix)) return true;
    for (auto reserved : kReserved)
        if (name == reserved) return true;
    return false;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    if (!upper_or_underscore(name.front())) return false;
    for (char c : name)
        if (!upper_or_underscore(c) && !(c >= '0' && c <= '9')) return false;
    return !reserved_name(name);
}

}  // namespace nubo::environment
