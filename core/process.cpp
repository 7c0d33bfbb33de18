#include "core/process.hpp"

#include "core/env.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

Error os_error(const std::string& what, int errnum) { return Error::os(what + ": " + std::strerror(errnum), errnum); }

Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error("Could not make a pipe", errno));
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Writes all of `data`, retrying short writes; async-signal-safe.
void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads both pipes until each reaches its end or the deadline passes; false on the deadline.
bool drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buf[16384];
    for (;;) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_fd.fd >= 0) fds[n++] = {out_fd.fd, POLLIN, 0};
        if (err_fd.fd >= 0) fds[n++] = {err_fd.fd, POLLIN, 0};
        if (n == 0) return true;
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int ready = ::poll(fds, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;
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

}  // namespace

std::optional<std::string> Command::get_env(std::string_view name) const {
    auto at = changes_.find(std::string(name));
    if (at == changes_.end()) return std::nullopt;
    return at->second;
}

std::optional<std::string> Command::child_env(std::string_view name) const {
    auto at = changes_.find(std::string(name));
    if (at != changes_.end()) return at->second;
    if (cleared_) return std::nullopt;
    return env::get_raw(std::string(name).c_str());
}

std::vector<std::string> Command::environment() const {
    std::map<std::string, std::string> all;
    if (!cleared_) {
        // Copied under the environment's lock, never read in place.
        for (const auto& text : env::snapshot()) {
            std::string_view entry(text);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            all.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
    }
    for (const auto& [name, value] : changes_) {
        if (value) all[name] = *value;
        else all.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(all.size());
    for (const auto& [name, value] : all) out.push_back(name + "=" + value);
    return out;
}

Result<std::string> resolve_program(const Command& command) {
    if (command.program.find('/') != std::string::npos) return command.program;
    if (command.program.empty()) return fail(os_error("Could not start the program", ENOENT));
    auto path = command.child_env("PATH");
    if (path) {
        for (const auto& dir : env::path_list(*path)) {
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command.program;
            if (executable_file(candidate)) return candidate;
        }
    }
    return fail(os_error("Could not start " + command.program, ENOENT));
}

namespace detail {

Result<Launched> launch(const Command& command) {
    auto program = resolve_program(command);
    if (!program) return std::unexpected(program.error());

    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<std::string> arg_text{command.program};
    arg_text.insert(arg_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = command.environment();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::optional<std::pair<Fd, Fd>> in_pipe, out_pipe, err_pipe;
    auto piped = [&](Stdio s, std::optional<std::pair<Fd, Fd>>& p) -> Result<void> {
        if (s != Stdio::pipe) return {};
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        p = std::move(*made);
        return {};
    };
    if (auto r = piped(command.in, in_pipe); !r) return std::unexpected(r.error());
    if (auto r = piped(command.out, out_pipe); !r) return std::unexpected(r.error());
    if (auto r = piped(command.err, err_pipe); !r) return std::unexpected(r.error());
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());

    const char* folder = command.folder ? command.folder->c_str() : nullptr;
    const std::optional<mode_t> mask = command.umask;
    int child_in = in_pipe ? in_pipe->first.fd : -1;
    int child_out = out_pipe ? out_pipe->second.fd : -1;
    int child_err = err_pipe ? err_pipe->second.fd : -1;
    int report_fd = report->second.fd;
    const Stdio modes[3] = {command.in, command.out, command.err};

    pid_t pid = ::fork();
    if (pid < 0) return fail(os_error("Could not start " + command.program, errno));
    if (pid == 0) {
        // The child starts with no blocked signals and the default handling of the ones a
        // server typically ignores or catches, whatever this process set up for itself.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
        auto fail_child = [&](int stage) {
            int e[2] = {stage, errno};
            write_all(report_fd, e, sizeof e);
            ::_exit(127);
        };
        const int targets[3] = {0, 1, 2};
        const int ends[3] = {child_in, child_out, child_err};
        for (int i = 0; i < 3; ++i) {
            int fd = -1;
            if (modes[i] == Stdio::inherit) continue;
            if (modes[i] == Stdio::null) fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
            else fd = ends[i];
            if (fd < 0 || ::dup2(fd, targets[i]) < 0) fail_child(0);
        }
        // Descriptors that a library left inheritable must not reach the program.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        if (folder && ::chdir(folder) != 0) fail_child(1);
        if (mask) ::umask(*mask);
        ::execve(program->c_str(), argv.data(), envp.data());
        fail_child(2);
    }

    report->second.reset();
    int failure[2] = {0, 0};
    ssize_t got;
    do got = ::read(report->first.fd, failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (failure[0] == 1)
            return fail(os_error("Could not start " + command.program + " in " + *command.folder, failure[1]));
        return fail(os_error("Could not start " + command.program, failure[1]));
    }

    Launched launched;
    launched.pid = pid;
    if (in_pipe) launched.in = in_pipe->second.release();
    if (out_pipe) launched.out = out_pipe->first.release();
    if (err_pipe) launched.err = err_pipe->first.release();
    return launched;
}

}  // namespace detail

Result<Finished> run(const Command& command) {
    Command c = command;
    c.in = Stdio::null;
    auto launched = detail::launch(c);
    if (!launched) return std::unexpected(launched.error());

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (command.time_limit) deadline = std::chrono::steady_clock::now() + *command.time_limit;
    Finished finished;
    Fd out_fd(launched->out), err_fd(launched->err);
    if (!drain(out_fd, finished.out, err_fd, finished.err, deadline)) {
        ::kill(launched->pid, SIGKILL);
        finished.timed_out = true;
    }
    int wstatus = 0;
    while (::waitpid(launched->pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return fail(os_error("Could not wait for " + command.program, errno));
    }
    if (WIFEXITED(wstatus) && !finished.timed_out) finished.status = WEXITSTATUS(wstatus);
    return finished;
}

}  // namespace nubo::core::process
