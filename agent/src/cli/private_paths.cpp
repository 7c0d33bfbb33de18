#include "agent/src/cli/private_paths.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/launcher.hpp"
#include "agent/src/omp/local_auth.hpp"

#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/set_once.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/nubo_env/nubo_env.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::cli {

namespace {

Error os_error(const std::string& text, int errnum) { return Error::os(text, errnum); }

std::string id_digits(const Uuid& id) {
    std::string hex;
    for (char c : core::to_string(id))
        if (c != '-') hex.push_back(c);
    return hex.substr(0, 12);
}

// mkdir -p where every folder it makes is owner-only from the start.
Result<void> make_private_dirs(const fs::path& folder) {
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(os_error(built.string() + ": " + std::strerror(errno), errno));
    }
    return {};
}

core::SetOnce<std::vector<fs::path>> device_paths;

constexpr std::array<std::string_view, 8> kRunFilePrefixes = {
    "nubo-claude-mcp-",  "nubo-cursor-plugin-",  "nubo-opencode-",  "nubo-omp-",
    "mirel-claude-mcp-", "mirel-cursor-plugin-", "mirel-opencode-", "mirel-omp-"};

}  // namespace

fs::path private_temp_root_for(const fs::path& temp, unsigned uid) {
    if (auto set = nubo_env::var("PRIVATE_TEMP_ROOT"); set && !set->empty()) return *set;
    // Folder names of 28 bytes and the uid go into socket paths below the root, which must stay
    // well inside the 104 bytes a Unix socket address has.
    if (temp.native().size() + std::to_string(uid).size() + 28 < 45) return temp;
    return "/tmp";
}

fs::path private_temp_root() { return private_temp_root_for(os_temp_dir(), ::geteuid()); }

std::string quest_temp_name(const Uuid& quest) { return "nubo-q-" + id_digits(quest); }
std::string session_temp_name(const Uuid& session) { return "nubo-s-" + id_digits(session); }

std::vector<fs::path> private_temp_homes() {
    std::vector<fs::path> homes{private_temp_root()};
    if (os_temp_dir() != homes.front()) homes.push_back(os_temp_dir());
    return homes;
}

std::optional<fs::path> quest_temp_dir(const JobContext& job, const fs::path& working) {
    if (job_user(job)) return std::nullopt;
    if (auto place = quest_place(working)) return private_temp_root() / quest_temp_name(place->quest);
    return std::nullopt;
}

std::optional<fs::path> private_temp_dir(const JobContext& job, const fs::path& working) {
    if (job_user(job)) return std::nullopt;
    if (auto quest = quest_temp_dir(job, working)) return quest;
    if (job.session_temp) return private_temp_root() / session_temp_name(*job.session_temp);
    return std::nullopt;
}

std::optional<fs::path> owned_temp_dir(const JobContext& job, const fs::path& working) {
    auto dir = private_temp_dir(job, working);
    if (!dir) return std::nullopt;
    std::error_code ec;
    auto resolved = fs::canonical(*dir, ec);
    if (ec) return std::nullopt;
    return resolved;
}

Result<void> ensure_private_dir(const fs::path& folder) {
    NUBO_TRY(make_private_dirs(folder));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
            return fail(os_error(folder.string() + ": " + std::strerror(errno), errno));
        return {};
    }
    return fail(os_error(folder.string() +
                             " already exists and is not a folder of this user, so it cannot be a private temp folder",
                         EACCES));
}

Result<void> mark_private_temp_owner(const fs::path& folder, const Uuid& id, std::string_view label) {
    fs::path mark = folder / ".nubo-owner";
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return {};  // written once, never rewritten
        return fail(os_error(mark.string() + ": " + std::strerror(errno), errno));
    }
    std::string text = core::to_string(id) + "\n" + std::string(label) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int e = errno;
    ::close(fd);
    if (!written) return fail(os_error(mark.string() + ": " + std::strerror(e), e));
    return {};
}

std::optional<TempOwner> private_temp_owner(const fs::path& folder) {
    int fd = ::open((folder / ".nubo-owner").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[1024];
    ssize_t n;
    while (text.size() < 64 * 1024 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    auto lf = text.find('\n');
    std::string_view first(text.data(), lf == std::string::npos ? text.size() : lf);
    if (first.ends_with('\r')) first.remove_suffix(1);
    auto id = core::parse_uuid(first);
    if (!id) return std::nullopt;
    auto name = folder.filename().string();
    if (name != session_temp_name(*id) && name != quest_temp_name(*id)) return std::nullopt;
    std::string label;
    if (lf != std::string::npos) {
        std::string_view rest(text.data() + lf + 1, text.size() - lf - 1);
        rest = rest.substr(0, rest.find('\n'));
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        label = rest;
    }
    return TempOwner{*id, std::move(label)};
}

Result<void> prepare_private_temp_dir(const JobContext& job, const fs::path& folder, const fs::path& working) {
    NUBO_TRY(ensure_private_dir(folder));
    auto name = folder.filename().string();
    if (auto place = quest_place(working); place && name == quest_temp_name(place->quest))
        return mark_private_temp_owner(folder, place->quest, place->base.string());
    if (job.session_temp && name == session_temp_name(*job.session_temp))
        return mark_private_temp_owner(folder, *job.session_temp, core::env::get("WORLD_RUNNER_ROOT").value_or(""));
    return {};
}

Result<std::optional<fs::path>> prepare_quest_temp_dir(const JobContext& job, const fs::path& working) {
    auto dir = quest_temp_dir(job, working);
    if (!dir) return std::optional<fs::path>();
    NUBO_TRY(prepare_private_temp_dir(job, *dir, working));
    return std::optional<fs::path>(*dir / "cargo-target");
}

Result<fs::path> room_answer_dir(const Uuid& session) {
    fs::path folder = private_temp_root() / session_temp_name(session);
    NUBO_TRY(ensure_private_dir(folder));
    NUBO_TRY(mark_private_temp_owner(folder, session, ""));
    NUBO_TRY(ensure_private_dir(folder / "room-answers"));
    return folder / "room-answers";
}

Result<fs::path> socket_path(const fs::path& path) {
    std::string text = core::repair_utf8(path.native());
    bool blank = false;
    for (std::size_t i = 0; i < text.size();)
        if (core::text::is_white_space(core::text::next_code_point(text, i))) blank = true;
    if (text.size() <= 100 && !blank) return path;
    auto folder = NUBO_TRY(short_runner_dir(os_temp_dir(), path.string()));
    fs::path candidate = folder / (path.has_filename() ? path.filename() : fs::path("socket"));
    if (candidate.native().size() <= 100) return candidate;
    return fail(os_error("no short enough place for the socket " + path.string(), EINVAL));
}

std::vector<fs::path> both_spellings(const fs::path& path) {
    std::vector<fs::path> out{path};
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) {
        resolved = fs::canonical(path.parent_path(), ec);
        if (ec) return out;
        resolved /= path.filename();
    }
    if (resolved != path) out.push_back(resolved);
    return out;
}

std::pair<std::vector<fs::path>, std::vector<fs::path>> gate_paths() {
    std::optional<fs::path> launcher_folder;
    if (auto launcher = launcher_exe()) {
        fs::path parent = fs::path(*launcher).parent_path();
        if (lies_in(parent, os_temp_dir())) launcher_folder = parent;
    }
    std::optional<fs::path> browser;
    if (auto root = core::env::nonempty("WORLD_RUNNER_ROOT")) {
        if (auto socket = socket_path(fs::path(*root) / "leases/browser.sock")) browser = *socket;
    }
    std::vector<fs::path> first, second;
    if (launcher_folder)
        for (auto& p : both_spellings(*launcher_folder)) first.push_back(p);
    if (browser) {
        for (auto& p : both_spellings(*browser)) {
            first.push_back(p);
            second.push_back(p);
        }
    }
    return {std::move(first), std::move(second)};
}

std::optional<fs::path> outside_approved_dir() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return fs::path(found->pw_dir) / ".config/nubo/outside-approved";
}

fs::path desktop_data_dir(const fs::path& home) { return home / kDesktopDataDir; }

std::vector<fs::path> runner_private_paths() {
    std::vector<fs::path> out;
    if (auto root = core::env::nonempty("WORLD_RUNNER_ROOT")) {
        for (std::string_view name : {"leases", "identity", "runner.log", "browser", "model-auth", "mcp-auth"})
            out.push_back(fs::path(*root) / name);
        if (auto home = core::env::nonempty("HOME")) {
            fs::path desktop = desktop_data_dir(*home);
            for (std::string_view name : {"local.json", "postgres", "pids"}) out.push_back(desktop / name);
            out.push_back(fs::path(*home) / "Library/Logs/Nubo");
        }
    }
    if (auto approved = outside_approved_dir()) out.push_back(*approved);
    if (const auto* device = device_paths.get())
        out.insert(out.end(), device->begin(), device->end());
    if (const auto* vertex = omp::local_vertex_auth())
        out.insert(out.end(), vertex->private_paths.begin(), vertex->private_paths.end());
    return out;
}

Result<std::vector<fs::path>> read_device_private_paths(const fs::path& home) {
    fs::path file = home / ".config/nubo/runner-private-paths.json";
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<fs::path>{};
        return fail(os_error(file.string() + ": " + std::strerror(errno), errno));
    }
    struct stat st {};
    bool private_owner =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
    std::string text;
    if (private_owner) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!private_owner) return fail("device private paths must be a private owner file");

    auto invalid_at = [](core::json::Position p) {
        return fail("invalid device private paths at line " + std::to_string(p.line) + " column " +
                    std::to_string(p.column));
    };
    auto doc = core::json::parse(text);
    if (!doc) return invalid_at(doc.error().position);
    const auto& value = doc->value();
    if (!value.is_array()) return invalid_at(doc->position_of(value));
    std::vector<fs::path> entries;
    for (const auto& entry : value) {
        if (!entry.is_string()) return invalid_at(doc->position_of(entry));
        fs::path path(entry.get<std::string>());
        if (!path.is_absolute()) return fail("device private paths must be absolute");
        entries.push_back(std::move(path));
    }
    std::vector<fs::path> out = both_spellings(file);
    for (const auto& entry : entries)
        for (auto& p : both_spellings(entry)) out.push_back(std::move(p));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<void> load_device_private_paths() {
    std::vector<fs::path> list;
    if (auto home = core::env::nonempty("HOME")) list = NUBO_TRY(read_device_private_paths(*home));
    if (!device_paths.set(std::move(list))) return fail("device private paths were already loaded");
    return {};
}

bool lies_in(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::optional<QuestPlace> quest_place(const fs::path& path) {
    std::vector<fs::path> parts(path.begin(), path.end());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] != "tasks") continue;
        auto quest = core::parse_uuid(parts[i + 1].string());
        if (!quest) continue;
        std::size_t end = (i > 0 && parts[i - 1] == "workspaces") ? i - 1 : i;
        fs::path base;
        for (std::size_t k = 0; k < end; ++k) base /= parts[k];
        return QuestPlace{*quest, base};
    }
    return std::nullopt;
}

std::size_t sweep_stale_run_files_in(const fs::path& folder, std::chrono::seconds age) {
    std::size_t removed = 0;
    std::error_code ec;
    auto cutoff = std::chrono::system_clock::now() - age;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = core::repair_utf8(it->path().filename().native());
        if (std::none_of(kRunFilePrefixes.begin(), kRunFilePrefixes.end(),
                         [&](std::string_view p) { return name.starts_with(p); }))
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (modified > cutoff) continue;
        std::error_code e;
        if (S_ISDIR(st.st_mode)) fs::remove_all(it->path(), e);
        else fs::remove(it->path(), e);
        if (!e) ++removed;
    }
    return removed;
}

std::size_t sweep_stale_run_files(std::chrono::seconds age) { return sweep_stale_run_files_in(os_temp_dir(), age); }

std::string shorten_path(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (pieces.size() < 3) {
        auto cut = rest.rfind('/');
        if (cut == std::string_view::npos) {
            pieces.push_back(rest);
            rest = {};
            break;
        }
        pieces.push_back(rest.substr(cut + 1));
        rest = rest.substr(0, cut);
    }
    if (pieces.size() < 3) return std::string(text);
    return "…/" + std::string(pieces[2]) + "/" + std::string(pieces[1]) + "/" + std::string(pieces[0]);
}

}  // namespace nubo::cli
