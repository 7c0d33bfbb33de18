#include "agent/src/cursor/files.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"

#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::cursor {

namespace {

constexpr std::string_view kLog = "nubo_agent::cursor";

Error os_error(int errnum) { return Error::os(std::strerror(errnum), errnum); }

std::string hex_id() {
    auto id = core::to_string(core::new_uuid());
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

std::optional<std::string> read_file(const fs::path& path, int& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = errno;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ".cursor" folder, made one level deep; whether this call made it.
Result<bool> make_cursor_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(os_error(errno).add_context("Failed to create Cursor project config directory"));
}

void restore(const fs::path& file, const std::optional<std::pair<std::string, mode_t>>& earlier) {
    auto complain = [&](const std::string& error) {
        core::log::warn(kLog, "Failed to restore Cursor project permissions", {{"path", file.string()}, {"error", error}});
    };
    if (!earlier) {
        std::error_code ec;
        if (!fs::remove(file, ec) && ec) complain(ec.message());
        return;
    }
    fs::path temp = file;
    temp += "." + hex_id() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    int e = ok ? 0 : errno;
    if (ok) {
        const auto& bytes = earlier->first;
        ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0 &&
             ::fchmod(fd, earlier->second) == 0;
        if (!ok) e = errno;
        ::close(fd);
        if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
            ok = false;
            e = errno;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        complain(std::strerror(e));
    }
}

}  // namespace

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno).add_context("Failed to create Cursor plugin file: " + path.string()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(os_error(e).add_context("Failed to write Cursor plugin file: " + path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

Result<void> write_atomic_private_file(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    temp += "." + hex_id() + ".tmp";
    if (auto written = write_private_file(temp, bytes); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return fail(os_error(e).add_context("Failed to install Cursor project permissions"));
    }
    return {};
}

std::vector<std::string> mcp_server_names(std::string_view config) {
    auto parsed = nlohmann::json::parse(config, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    auto servers = parsed.find("mcpServers");
    if (servers == parsed.end() || !servers->is_object()) return {};
    std::vector<std::string> names;
    for (const auto& [name, value] : servers->items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> host_servers(const fs::path& workspace) {
    std::vector<fs::path> files;
    if (const char* home = std::getenv("HOME")) files.push_back(fs::path(home) / ".cursor" / "mcp.json");
    files.push_back(workspace / ".cursor" / "mcp.json");
    std::vector<std::string> names;
    for (const auto& file : files) {
        int e = 0;
        auto text = read_file(file, e);
        if (!text) continue;
        for (auto& name : mcp_server_names(core::repair_utf8(*text))) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TempPlugin::TempPlugin(TempPlugin&& o) noexcept : root_(std::exchange(o.root_, fs::path())) {}

TempPlugin::~TempPlugin() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

Result<TempPlugin> write_mcp_plugin(std::string_view config) {
    std::string id = hex_id();
    auto temp = cli::os_temp_dir();
    // mkdtemp makes the root owner-only and new, whatever was planted in the shared folder.
    std::string pattern = (temp / ("nubo-cursor-plugin-" + id + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail(os_error(errno).add_context("Failed to create Cursor plugin directory: " + pattern));
    TempPlugin plugin{fs::path(pattern)};
    fs::path manifest_folder = plugin.folder() / ".cursor-plugin";
    if (::mkdir(plugin.folder().c_str(), 0700) != 0)
        return fail(os_error(errno).add_context("Failed to create Cursor plugin directory: " + plugin.folder().string()));
    if (::mkdir(manifest_folder.c_str(), 0700) != 0)
        return fail(os_error(errno).add_context("Failed to create Cursor plugin manifest directory: " +
                                                manifest_folder.string()));
    for (const auto& folder : {plugin.root(), plugin.folder(), manifest_folder})
        if (::chmod(folder.c_str(), 0700) != 0)
            return fail(os_error(errno).add_context("Failed to set Cursor plugin directory permissions: " + folder.string()));
    std::string manifest = "{\"name\":\"world-run-" + id + "\",\"mcpServers\":\".mcp.json\"}";
    NUBO_TRY(write_private_file(manifest_folder / "plugin.json", manifest));
    NUBO_TRY(write_private_file(plugin.folder() / ".mcp.json", config));
    return plugin;
}

TempProjectPermissions::TempProjectPermissions(TempProjectPermissions&& o) noexcept
    : file_(std::exchange(o.file_, fs::path())), earlier_(std::move(o.earlier_)), created_folder_(o.created_folder_) {}

TempProjectPermissions::~TempProjectPermissions() {
    if (file_.empty()) return;
    std::optional<std::pair<std::string, mode_t>> earlier;
    if (earlier_) earlier.emplace(earlier_->bytes, earlier_->mode);
    restore(file_, earlier);
    if (created_folder_) ::rmdir(file_.parent_path().c_str());
}

core::Task<Result<TempProjectPermissions>> permit_mcp_tools(cli::JobContext job, fs::path workspace,
                                                            std::vector<std::string> deny,
                                                            std::vector<std::string> allow) {
    fs::path folder = workspace / ".cursor";
    fs::path file = folder / "cli.json";
    auto written = co_await core::blocking([&]() -> Result<std::pair<bool, std::optional<TempProjectPermissions::Earlier>>> {
        bool created = NUBO_TRY(make_cursor_folder(folder));
        int e = 0;
        auto bytes = read_file(file, e);
        std::optional<TempProjectPermissions::Earlier> earlier;
        nlohmann::json doc = nlohmann::json::object();
        if (!bytes && e != ENOENT) return fail(os_error(e).add_context("Failed to read Cursor project permissions"));
        if (bytes) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) return fail(os_error(errno));
            earlier = TempProjectPermissions::Earlier{*bytes, static_cast<mode_t>(st.st_mode & 07777)};
            doc = nlohmann::json::parse(*bytes, nullptr, false);
            if (doc.is_discarded())
                return fail(Error("the file is not JSON").add_context("Failed to parse Cursor project permissions"));
            if (!doc.is_object()) return fail("Cursor project permissions must be a JSON object");
        }
        auto& permissions = doc["permissions"];
        if (permissions.is_null()) permissions = nlohmann::json::object();
        if (!permissions.is_object()) return fail("Cursor project permissions.permissions must be a JSON object");
        auto add = [](nlohmann::json& list, const std::string& entry) {
            if (std::find(list.begin(), list.end(), nlohmann::json(entry)) == list.end()) list.push_back(entry);
        };
        auto& denied = permissions["deny"];
        if (denied.is_null()) denied = nlohmann::json::array();
        if (!denied.is_array()) return fail("Cursor project permissions.permissions.deny must be an array");
        for (const auto& server : deny) add(denied, "Mcp(" + server + ":*)");
        for (const auto& path : cli::runner_private_paths()) {
            add(denied, "Read(" + path.string() + ")");
            add(denied, "Read(" + path.string() + "/**)");
        }
        auto& allowed = permissions["allow"];
        if (allowed.is_null()) allowed = nlohmann::json::array();
        if (!allowed.is_array()) return fail("Cursor project permissions.permissions.allow must be an array");
        for (const auto& server : allow) add(allowed, "Mcp(plugin-nubo-world-" + server + ":*)");
        NUBO_TRY(write_atomic_private_file(file, doc.dump()));
        return std::pair{created, std::move(earlier)};
    });
    if (!written) co_return fail(written.error());
    if (!written->second) co_await hide_from_git_as(job, workspace, "cli.json");
    co_return TempProjectPermissions(file, std::move(written->second), written->first);
}

core::Task<void> hide_from_git_as(cli::JobContext job, fs::path workspace, std::string name) {
    auto git = co_await cli::workspace_command(job, "git", workspace);
    git.arg("rev-parse").arg("--show-prefix").arg("--git-path").arg("info/exclude");
    auto done = co_await core::blocking([&git] { return core::process::run(git); });
    if (!done || !done->success()) co_return;
    std::vector<std::string> lines;
    std::istringstream out(core::repair_utf8(done->out));
    for (std::string line; std::getline(out, line);) {
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < 2) co_return;
    fs::path exclude = workspace / lines[1];
    std::string entry = "/" + lines[0] + ".cursor/" + name;
    co_await core::blocking([&exclude, &entry] {
        int e = 0;
        std::string text = read_file(exclude, e).value_or("");
        std::istringstream existing(text);
        for (std::string line; std::getline(existing, line);)
            if (line == entry) return;
        std::error_code ec;
        fs::create_directories(exclude.parent_path(), ec);
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        text += entry + "\n";
        std::ofstream file(exclude, std::ios::binary | std::ios::trunc);
        file << text;
        file.flush();
        if (!file)
            core::log::warn(kLog, "Failed to hide Cursor permissions from git",
                            {{"path", exclude.string()}, {"error", std::strerror(errno)}});
    });
}

}  // namespace nubo::cursor
