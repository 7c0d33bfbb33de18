#include "agent/src/cli/launcher.hpp"

#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::cli {

namespace fs = std::filesystem;

namespace {

bool shell_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+';
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::optional<std::string> shell_word(const fs::path& path) {
    const std::string& text = path.native();
    if (!core::valid_utf8(text)) return std::nullopt;
    for (char c : text)
        if (!shell_safe(c)) return std::nullopt;
    return text;
}

Result<fs::path> short_runner_dir(const fs::path& base, const std::string& key) {
    fs::path folder = base / fmt::format("nubo-{:012x}", fnv1a(core::repair_utf8(key)) & 0xFFFF'FFFF'FFFFull);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(Error::os(folder.string() + ": " + std::strerror(errno), errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(Error::os(folder.string() + " is not a folder this runner owns", EACCES));
    if (::chmod(folder.c_str(), 0711) != 0) return fail(Error::os(folder.string() + ": " + std::strerror(errno), errno));
    return folder;
}

std::optional<std::string> launcher_exe() {
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    if (auto word = shell_word(exe)) return word;

    auto folder = short_runner_dir(fs::temp_directory_path(ec), exe.string());
    if (!folder) return std::nullopt;
    fs::path link = *folder / exe.filename();
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == exe && !ec) return shell_word(link);

    // Put in place by a rename, so that a command using the link never finds it missing.
    auto id = core::crypto::random_bytes(16);
    if (!id) return std::nullopt;
    fs::path temporary = link;
    temporary += ".link-" + core::crypto::to_hex(*id);
    fs::create_symlink(exe, temporary, ec);
    if (ec) return std::nullopt;
    fs::rename(temporary, link, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::nullopt;
    }
    return shell_word(link);
}

}  // namespace nubo::cli
