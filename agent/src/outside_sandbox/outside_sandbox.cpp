#include "agent/src/outside_sandbox/outside_sandbox.hpp"

#include "agent/src/cli/launcher.hpp"
#include "agent/src/cli/private_paths.hpp"
#include "agent/src/own_processes/own_processes.hpp"

#include "core/utf8.hpp"
#include "shared/src/environment/names.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace nubo::outside_sandbox {

namespace fs = std::filesystem;

namespace {

bool plain_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
}

// NAME=VALUE where NAME is an ASCII letter or "_" followed by letters, digits or "_".
bool assignment(std::string_view arg) {
    auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    auto first = arg[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
    return std::all_of(arg.begin(), arg.begin() + static_cast<long>(eq), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A folder or file of this user that nobody else may write.
bool private_to_me(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

std::optional<std::vector<std::string>> read_approvals(const fs::path& file) {
    struct stat dir {};
    if (::lstat(file.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !private_to_me(dir))
        return std::nullopt;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_me(st) && (st.st_mode & 077) == 0;
    if (ok) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::string> entries;
    for (const auto& e : parsed)
        if (e.is_string()) entries.push_back(e.get<std::string>());
    return entries;
}

}  // namespace

std::optional<std::string> launcher(const fs::path& folder) {
    if (!own_processes::owned_dir(folder)) return std::nullopt;
    const std::string& text = folder.native();
    if (!core::valid_utf8(text) || !std::all_of(text.begin(), text.end(), plain_path_char)) return std::nullopt;
    auto exe = cli::launcher_exe();
    if (!exe) return std::nullopt;
    return *exe + " outside " + text;
}

std::optional<fs::path> approvals_file(const fs::path& folder) {
    auto dir = cli::outside_approved_dir();
    if (!dir) return std::nullopt;
    return *dir / (folder.filename().string() + ".json");
}

Result<void> approve(const fs::path& folder, const std::vector<std::string>& commands) {
    auto file = approvals_file(folder);
    if (!file) return fail("this user has no home folder for the approved commands");
    NUBO_TRY(cli::ensure_private_dir(file->parent_path()));
    fs::path temp = *file;
    temp += ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::os(temp.string() + ": " + std::strerror(errno), errno));
    std::string text = nlohmann::json(commands).dump();
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int e = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file->c_str()) != 0) {
        if (written) e = errno;
        ::unlink(temp.c_str());
        return fail(Error::os(file->string() + ": " + std::strerror(e), e));
    }
    return {};
}

bool approved(const fs::path& folder, std::span<const std::string> command) {
    auto file = approvals_file(folder);
    if (!file || command.empty()) return false;
    auto entries = read_approvals(*file);
    if (!entries) return false;
    std::string text;
    for (const auto& word : command) text += (text.empty() ? "" : " ") + word;
    for (const auto& entry : *entries) {
        if (entry.ends_with(":*")) {
            std::string_view prefix(entry.data(), entry.size() - 2);
            if (!prefix.empty() && (text == prefix || text.starts_with(std::string(prefix) + " "))) return true;
        } else if (text == entry) {
            return true;
        }
    }
    return false;
}

int gate(std::span<const std::string> args, std::ostream& err) {
    auto refuse = [&](const std::string& message) {
        err << "outside: " << message << "\n";
        err.flush();
        return 2;
    };
    if (args.empty()) return refuse("missing the session folder");
    auto folder = own_processes::owned_dir(args[0]);
    if (!folder) return refuse("this is not a Nubo session folder of this user");
    std::size_t at = 1;
    std::map<std::string, std::string> assigned;
    for (; at < args.size() && assignment(args[at]); ++at) {
        auto eq = args[at].find('=');
        assigned[args[at].substr(0, eq)] = args[at].substr(eq + 1);
    }
    if (at == args.size()) return refuse("missing the command to run");
    // A variable that changes how programs load or what git and interpreters run would make an
    // approved command do something else.
    for (const auto& [name, value] : assigned)
        if (!environment::valid_name(name))
            return refuse("the variable " + name + " cannot be set for a command outside the sandbox");
    auto command = args.subspan(at);
    if (!approved(*folder, command)) return refuse("this command was not approved to run outside the sandbox");

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (assigned.contains(std::string(entry.substr(0, entry.find('='))))) continue;
        env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : assigned) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text(command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvpe(argv_text[0].c_str(), argv.data(), envp.data());
    return refuse("could not run " + argv_text[0] + ": " + std::strerror(errno));
}

int gate(std::span<const std::string> args) { return gate(args, std::cerr); }

}  // namespace nubo::outside_sandbox
