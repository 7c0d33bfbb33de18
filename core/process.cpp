#include "core/process.hpp"

#include "core/env.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nubo::core::process {

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::os(std::string("Could not make a pipe: ") + std::strerror(errno), errno));
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// Reads both pipes until each reaches its end.
void drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err) {
    char buf[16384];
    for (;;) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_fd.fd >= 0) fds[n++] = {out_fd.fd, POLLIN, 0};
        if (err_fd.fd >= 0) fds[n++] = {err_fd.fd, POLLIN, 0};
        if (n == 0) return;
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool is_out = fds[i].fd == out_fd.fd;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (is_out ? out : err).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (is_out ? out_fd : err_fd).reset();
            }
        }
    }
}

// The folders of PATH in an environment list; none without PATH.
std::vector<std::string> search_path(const std::vector<std::string>& environment) {
    for (const auto& entry : environment)
        if (entry.starts_with("PATH=")) return env::path_list(std::string_view(entry).substr(5));
    return {};
}

}  // namespace

Result<Finished> run(const Command& command) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    std::optional<std::pair<Fd, Fd>> err_pipe;
    if (command.keep_stderr) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err_pipe = std::move(*p);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe->second.fd, 1);
    if (err_pipe) posix_spawn_file_actions_adddup2(&actions, err_pipe->second.fd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (command.folder) posix_spawn_file_actions_addchdir_np(&actions, command.folder->c_str());

    // The child starts with no blocked signals and the default handling of the ones a server
    // typically ignores, whatever this process set up for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGUSR1);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arg_text{command.program};
    arg_text.insert(arg_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The process's own environment is copied under the environment's lock, never read in place.
    std::vector<std::string> env_text = command.environment ? *command.environment : env::snapshot();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char** env = envp.data();

    pid_t pid = 0;
    int rc;
    if (command.program.find('/') == std::string::npos) {
        // The child's own PATH is the one meant; posix_spawnp would also read the environment
        // outside its lock.
        rc = ENOENT;
        for (const auto& dir : search_path(env_text)) {
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command.program;
            if (::access(candidate.c_str(), X_OK) != 0) continue;
            rc = ::posix_spawn(&pid, candidate.c_str(), &actions, &attr, argv.data(), env);
            break;
        }
    } else {
        rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), env);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out_pipe->second.reset();
    if (err_pipe) err_pipe->second.reset();
    if (rc != 0) return fail(Error::os("Could not start " + command.program + ": " + std::strerror(rc), rc));

    Finished finished;
    Fd none_fd;
    drain(out_pipe->first, finished.out, err_pipe ? err_pipe->first : none_fd, finished.err);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return fail(Error::os(std::string("Could not wait for ") + command.program, errno));
    }
    if (WIFEXITED(wstatus)) finished.status = WEXITSTATUS(wstatus);
    return finished;
}

}  // namespace nubo::core::process
