#include "agent/src/remote_runner/paths.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace nubo::remote_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidKey = "invalid workspace key";
constexpr std::string_view kInvalidName = "invalid file name";
constexpr std::string_view kInvalidPath = "invalid runner path";
constexpr std::string_view kSymlink = "runner path contains a symlink";
constexpr std::string_view kNotDirectory = "runner path is not a directory";
constexpr std::string_view kEscapes = "workspace path escapes runner root";
constexpr std::string_view kWorkspaceSymlink = "workspace path contains a symlink";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Error os_error(const std::string& what) { return Error::os(std::strerror(errno), errno).add_context(what); }

bool is_separator(char c) { return c == '/' || c == '\\'; }


Result<std::vector<std::string>> components(const fs::path& relative) {
    std::vector<std::string> parts;
    if (relative.empty()) return parts;
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return fail(std::string(kInvalidPath));
    for (const auto& part : relative) {
        auto name = part.string();
        if (name.empty() || name == "." || name == "..") return fail(std::string(kInvalidPath));
        parts.push_back(std::move(name));
    }
    return parts;
}

struct Walked {
    fs::path path;  // canonical root joined with the relative path
    Fd dir;         // that folder, opened
    bool handed_to_group = false;
};

Result<Walked> walk(const fs::path& root, const fs::path& relative, DirAccess access) {
    std::error_code ec;
    auto canonical_root = fs::canonical(root, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(root.string()));
    auto parts = components(relative);
    if (!parts) return fail(std::move(parts.error()));

    Fd dir(::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(os_error(canonical_root.string()));
    auto job_user = access == DirAccess::plain ? std::nullopt : cli::job_user();
    // A private folder is owner-only from its creation; the job group gets it only by the fchmod.
    mode_t made_mode = access == DirAccess::private_to_job ? 0700 : 0777;
    Walked out{canonical_root, Fd(), job_user.has_value()};
    for (const auto& name : *parts) {
        out.path /= name;
        struct stat st {};
        bool made = false;
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fail(os_error(out.path.string()));
            // Another job may make the same folder at the same moment: theirs is entered below
            // like any existing folder.
            if (::mkdirat(dir.get(), name.c_str(), made_mode) == 0) made = true;
            else if (errno != EEXIST) return fail(os_error(out.path.string()));
        } else if (S_ISLNK(st.st_mode)) {
            return fail(std::string(kSymlink));
        } else if (!S_ISDIR(st.st_mode)) {
            return fail(std::string(kNotDirectory));
        }
        // Entered without following a link: whatever was swapped in since the look-up is refused.
        Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP) return fail(std::string(kSymlink));
            if (errno == ENOTDIR) return fail(std::string(kNotDirectory));
            return fail(os_error(out.path.string()));
        }
        if (made && job_user) {
            if (::fchown(next.get(), ::geteuid(), job_user->gid) != 0) return fail(os_error(out.path.string()));
            if (::fchmod(next.get(), 02770) != 0) return fail(os_error(out.path.string()));
        }
        dir = std::move(next);
    }
    out.dir = std::move(dir);
    return out;
}

}  // namespace

Result<fs::path> validated_relative_path(std::string_view key) {
    if (key.empty() || key.size() > 240) return fail(std::string(kInvalidKey));
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size() && !is_separator(key[i])) continue;
        auto piece = key.substr(start, i - start);
        if (piece.empty() || piece == "." || piece == "..") return fail(std::string(kInvalidKey));
        ++pieces;
        start = i + 1;
    }
    // Only "/" separates components on this system; a "\" stays inside a name.
    std::size_t components = 1;
    for (char c : key) components += c == '/';
    if (components > 8 || pieces == 0) return fail(std::string(kInvalidKey));
    return fs::path(std::string(key));
}

Result<std::string> validated_file_name(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.empty() || name.size() > 120 || name == "." || name == "..") return fail(std::string(kInvalidName));
    for (char c : name)
        if (is_separator(c)) return fail(std::string(kInvalidName));
    return std::string(name);
}

Result<fs::path> secure_create_dir(const fs::path& root, const fs::path& relative, DirAccess access) {
    auto walked = walk(root, relative, access);
    if (!walked) return fail(std::move(walked.error()));
    return std::move(walked->path);
}

Result<void> ensure_contained(const fs::path& root, const fs::path& path) {
    auto r = root.lexically_normal();
    auto p = path.lexically_normal();
    if (!cli::lies_in(p, r)) return fail(std::string(kEscapes));
    auto relative = p == r ? fs::path() : p.lexically_relative(r);
    auto made = secure_create_dir(root, relative.parent_path(), DirAccess::job_group);
    if (!made) return fail(std::move(made.error()));
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) return fail(std::string(kWorkspaceSymlink));
    return {};
}

Result<fs::path> canonical_contained(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    auto canonical_root = fs::canonical(root, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(root.string()));
    auto canonical = fs::canonical(path, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(path.string()));
    if (!cli::lies_in(canonical, canonical_root)) return fail(std::string(kEscapes));
    return canonical;
}

Result<fs::path> write_file_below(const fs::path& root, const fs::path& relative, std::string_view name,
                                  std::string_view bytes, DirAccess access) {
    // One name in the folder; its length is the caller's rule (a skill gets ".md" added).
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail(std::string(kInvalidName));
    const std::string file_name(name);
    auto walked = walk(root, relative, access);
    if (!walked) return fail(std::move(walked.error()));
    auto path = walked->path / file_name;
    mode_t mode = walked->handed_to_group ? 0660 : 0600;
    Fd file(::openat(walked->dir.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (file.get() < 0) {
        if (errno == ELOOP) return fail(std::string(kSymlink));
        return fail(os_error(path.string()));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(os_error(path.string()));
    // A fifo or device planted under the name is never written to; an old file of ours is cut.
    if (!S_ISREG(st.st_mode)) return fail(Error("not a plain file").add_context(path.string()));
    if (::ftruncate(file.get(), 0) != 0) return fail(os_error(path.string()));
    for (std::size_t done = 0; done < bytes.size();) {
        auto n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    return path;
}

}  // namespace nubo::remote_runner
