#include "core/child.hpp"

#include <boost/asio/redirect_error.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nubo::core::process {

struct Child::State {
    Executor ex;
    pid_t pid = 0;
    std::optional<Pipe> pidfd;  // readable once the child has ended
    std::optional<Pipe> in, out, err;
    bool reaped = false;
    bool kill = false;
};

namespace {

std::optional<Exit> reap(pid_t pid) {
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got != pid) return std::nullopt;
    Exit exit;
    if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
}

}  // namespace

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        Child gone(std::move(*this));
        s_ = std::move(o.s_);
    }
    return *this;
}

Child::~Child() {
    if (!s_ || s_->reaped) return;
    if (s_->kill) signal(SIGKILL);
    if (reap(s_->pid)) return;
    // Reaped when it ends, without holding anyone up.
    auto fd = std::make_shared<Pipe>(std::move(*s_->pidfd));
    pid_t pid = s_->pid;
    fd->async_wait(Pipe::wait_read, [fd, pid](const boost::system::error_code&) { reap(pid); });
}

pid_t Child::pid() const { return s_->pid; }
std::optional<Pipe> Child::take_stdin() { return std::exchange(s_->in, std::nullopt); }
std::optional<Pipe> Child::take_stdout() { return std::exchange(s_->out, std::nullopt); }
std::optional<Pipe> Child::take_stderr() { return std::exchange(s_->err, std::nullopt); }
void Child::kill_on_drop(bool on) { s_->kill = on; }

bool Child::signal(int sig) {
    if (s_->reaped) return false;
    // Through the pidfd, so a pid that was reaped and reused elsewhere is never signalled.
    return ::syscall(SYS_pidfd_send_signal, s_->pidfd->native_handle(), sig, nullptr, 0) == 0;
}

Task<Result<Exit>> Child::wait() {
    for (;;) {
        if (auto exit = reap(s_->pid)) {
            s_->reaped = true;
            co_return *exit;
        }
        boost::system::error_code ec;
        co_await s_->pidfd->async_wait(Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(Error::os("Could not wait for the child: " + ec.message(), ec.value()));
    }
}

Result<Child> spawn(const Executor& ex, const Command& command) {
    auto launched = detail::launch(command);
    if (!launched) return std::unexpected(launched.error());
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, launched->pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(launched->pid, SIGKILL);
        int status;
        ::waitpid(launched->pid, &status, 0);
        for (int fd : {launched->in, launched->out, launched->err})
            if (fd >= 0) ::close(fd);
        return fail(Error::os(std::string("Could not watch the child: ") + std::strerror(e), e));
    }
    auto s = std::make_unique<Child::State>();
    s->ex = ex;
    s->pid = launched->pid;
    s->pidfd.emplace(ex, pidfd);
    if (launched->in >= 0) s->in.emplace(ex, launched->in);
    if (launched->out >= 0) s->out.emplace(ex, launched->out);
    if (launched->err >= 0) s->err.emplace(ex, launched->err);
    return Child(std::move(s));
}

Task<std::string> read_all(Pipe pipe) {
    std::string text;
    char buf[8192];
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        text.append(buf, n);
        if (ec) break;
    }
    co_return text;
}

}  // namespace nubo::core::process
