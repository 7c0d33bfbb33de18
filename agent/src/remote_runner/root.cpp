#include "agent/src/remote_runner/root.hpp"

#include "agent/src/cli/job_user.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nubo::remote_runner {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Error os_error(const std::string& what) { return Error::os(std::strerror(errno), errno).add_context(what); }

}  // namespace

Result<fs::path> secure_create_dir(const fs::path& root, const fs::path& relative, bool shared) {
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        auto name = part.string();
        if (name.empty() || name == "." ) continue;
        if (name == ".." || part.has_root_directory() || name.find('/') != std::string::npos) {
            return fail("invalid runner path");
        }
        parts.push_back(name);
    }
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(os_error("could not open the runner root " + root.string()));
    auto job_user = shared ? cli::job_user() : std::nullopt;
    for (const auto& name : parts) {
        bool made = ::mkdirat(dir.get(), name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return fail(os_error("could not create " + (root / relative).string()));
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(os_error("could not create " + (root / relative).string()));
        }
        if (S_ISLNK(st.st_mode)) return fail("runner path contains a symlink");
        if (!S_ISDIR(st.st_mode)) return fail("runner path is not a directory");
        Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP) return fail("runner path contains a symlink");
            return fail(os_error("could not open " + (root / relative).string()));
        }
        if (made && job_user) {
            if (::fchown(next.get(), ::getuid(), job_user->gid) != 0 || ::fchmod(next.get(), 02770) != 0) {
                return fail(os_error("could not share " + (root / relative).string() + " with jobs"));
            }
        }
        dir = std::move(next);
    }
    return root / relative;
}

Result<void> prepare_root(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context("could not create " + root.string()));
    const std::pair<const char*, bool> folders[] = {{"repos", true},  {"workspaces", true},   {"leases", false},
                                                    {"omp", false},   {"omp/sessions", true}, {"skills", false},
                                                    {"uploads", false}, {"tmp", false}};
    fs::path tmp;
    for (const auto& [name, shared] : folders) {
        auto made = secure_create_dir(root, name, shared);
        if (!made) return fail(std::move(made.error()));
        tmp = *made;
    }
    if (::chmod(tmp.c_str(), 0711) != 0) return fail(os_error("could not set the mode of " + tmp.string()));
    return {};
}

}  // namespace nubo::remote_runner
