#include "agent/src/remote_runner/busy_file.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace nubo::remote_runner {

namespace {

constexpr std::chrono::seconds kEvery{2};

Error os_error(const std::filesystem::path& path, int errnum) {
    return Error::os(path.string() + ": " + std::strerror(errnum), errnum);
}

core::Task<void> keep_busy_file(std::filesystem::path root, SharedRunningJobs running) {
    auto ex = co_await core::asio::this_coro::executor;
    std::optional<std::size_t> written;
    for (;;) {
        auto count = running->count();
        if (count != written) {
            auto write = [&root, count] { return write_busy_marker(root, count); };
            if (co_await core::blocking(write)) written = count;
        }
        boost::asio::steady_timer timer(ex, kEvery);
        co_await timer.async_wait(core::asio::use_awaitable);
    }
}

}  // namespace

Result<> write_busy_marker(const std::filesystem::path& root, std::size_t count) {
    auto marker = root / "busy";
    auto temporary = root / ".busy.tmp";
    std::string text = std::to_string(count);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(os_error(temporary, errno));
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int write_errno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        write_errno = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(os_error(temporary, write_errno ? write_errno : EIO));
    }
    if (::rename(temporary.c_str(), marker.c_str()) != 0) {
        int rename_errno = errno;
        ::unlink(temporary.c_str());
        return fail(os_error(marker, rename_errno));
    }
    return {};
}

void spawn_busy_file(core::Executor ex, const std::filesystem::path& root, SharedRunningJobs running) {
    core::spawn(ex, keep_busy_file(root, std::move(running)), "busy marker");
}

}  // namespace nubo::remote_runner
