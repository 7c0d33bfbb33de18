#include "agent/src/sandbox_wrap/sandbox_wrap.hpp"

#include "agent/src/claude/sandbox.hpp"
#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"
#include "agent/src/mcp_hub/hub.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "shared/src/nubo_env/nubo_env.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::sandbox_wrap {

namespace {

constexpr std::string_view kLog = "nubo_agent::sandbox_wrap";

#ifdef __APPLE__
constexpr const char* kSandboxTool = "/usr/bin/sandbox-exec";
#else
constexpr const char* kSandboxTool = "/usr/bin/bwrap";
#endif

constexpr std::string_view kRegexSpecial = "\\.^$|?*+()[]{}\"";

bool strictly_inside(const fs::path& p, const fs::path& h) { return p != h && cli::lies_in(p, h); }

void tidy(std::vector<fs::path>& list) {
    for (auto& p : list) p = resolve(p);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

void append(std::vector<fs::path>& to, const std::vector<fs::path>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::string lit(const fs::path& p) {
    std::string s = subpaths(p);
    core::text::replace_all(s, "(subpath ", "(literal ");
    return s;
}

std::string glob(std::string_view g) {
    std::string out;
    for (;;) {
        auto star = g.find('*');
        out += regex_escape(g.substr(0, star));
        if (star == std::string_view::npos) return out;
        out += ".*";
        g.remove_prefix(star + 1);
    }
}

std::array<std::string, 2> forms(const fs::path& p) {
    std::string shown = p.string(), stripped = shown;
    while (stripped.starts_with("/private")) stripped.erase(0, 8);
    return {shown, stripped};
}

}  // namespace

RunTemp::~RunTemp() {
    if (keep_ || path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<Kind> available() {
    static const std::optional<Kind> kind = []() -> std::optional<Kind> {
        std::error_code ec;
        if (fs::is_regular_file("/usr/bin/sandbox-exec", ec)) return Kind::sandbox_exec;
        if (fs::is_regular_file("/usr/bin/bwrap", ec)) return Kind::bwrap;
        return std::nullopt;
    }();
    return kind;
}

fs::path resolve(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    auto parent = path.parent_path();
    if (parent.empty() || !path.has_filename() || parent == path) return path;
    return resolve(parent) / path.filename();
}

std::string quote(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string subpaths(const fs::path& path) {
    std::string out = "(subpath " + quote(path) + ")";
    for (std::string_view prefix : {"/private/var", "/private/tmp", "/private/etc"}) {
        if (cli::lies_in(path, fs::path(prefix))) {
            out += " (subpath " + quote(path.string().substr(8)) + ")";
            break;
        }
    }
    return out;
}

std::string regex_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (kRegexSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string regex_escape_case_insensitive(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else {
            if (kRegexSpecial.find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

Paths paths_with_gates(const cli::JobContext& job, const Spec& spec, const fs::path& run_temp,
                       const cli::EnvMap& job_env) {
    Paths p;
    auto home_text = core::env::nonempty("HOME");
    std::optional<fs::path> home;
    if (home_text) home = fs::path(*home_text);
    auto gates = cli::gate_paths();
    const auto* hub = mcp_hub::running();

    if (home) {
        for (auto entry : claude::sandbox::kDeniedInHome) p.hidden.push_back(*home / entry);
        auto desktop = cli::desktop_data_dir(*home);
        for (auto entry : claude::sandbox::kDeniedInDesktopData) p.hidden.push_back(desktop / entry);
        for (auto entry : claude::sandbox::kDeniedInHomeLast) p.hidden.push_back(*home / entry);
        p.hidden.push_back(*home / ".ssh");
    }
    for (auto& path : cli::runner_private_paths()) {
        // The tool hub reads its sign-in files there while it runs.
        if (hub && path.filename() == "mcp-auth") continue;
        p.hidden.push_back(path);
    }
    for (const char* name : {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "GOOGLE_APPLICATION_CREDENTIALS"}) {
        if (auto at = job_env.find(name); at != job_env.end() && !at->second.empty()) p.hidden.push_back(at->second);
        if (auto own = core::env::nonempty(name)) p.hidden.push_back(*own);
    }
    if (auto slack = core::env::nonempty("WORLD_SLACK_KEY_FILE")) p.hidden.push_back(*slack);
    if (auto session_file = nubo_env::var("APP_SESSION_FILE"); session_file && !core::text::trim(*session_file).empty())
        p.hidden.push_back(*session_file);
    for (const auto& c : spec.credential_files) p.hidden.push_back(c.parent_path());
    if (!home || !cli::lies_in(resolve(*home), resolve(cli::os_temp_dir()))) p.hidden.push_back(cli::os_temp_dir());

    auto git_roots = claude::sandbox::git_write_roots(job, spec.root);
    append(p.readable, claude::sandbox::owner_ssh_readable(home));
    append(p.readable, spec.readable);
    p.readable.push_back(spec.root);
    for (const auto& g : git_roots) p.readable.emplace_back(g);
    if (hub) p.readable.push_back(hub->socket);
    append(p.readable, gates.first);
    if (auto agent = core::env::nonempty("SSH_AUTH_SOCK")) p.readable.push_back(*agent);

    append(p.writable, spec.writable);
    append(p.writable, cli::both_spellings(run_temp));
    if (!spec.read_only) {
        p.writable.push_back(spec.root);
        for (const auto& g : git_roots) p.writable.emplace_back(g);
        if (home) {
            append(p.writable, claude::sandbox::writable_in(*home));
            p.writable.push_back(*home / ".tsh");
            p.writable.push_back(*home / ".ssh/known_hosts");
        }
        p.temp_dirs = claude::sandbox::user_temp_dirs();
    }
    append(p.sockets, cli::both_spellings(run_temp));
    append(p.sockets, gates.second);
    p.credential_files = spec.credential_files;

    for (auto* list : {&p.hidden, &p.readable, &p.writable, &p.temp_dirs, &p.sockets, &p.credential_files}) tidy(*list);
    return p;
}

std::vector<std::string> seatbelt_profile(const Paths& p) {
    std::vector<std::string> lines = {
        "(version 1)",
        "(allow default)",
        "(deny file-write* (subpath \"/\"))",
        "(allow file-write* (regex #\"^/dev/(null|zero|random|urandom|stdin|stdout|stderr|ptmx|dtracehelper|"
        "autofs_nowait|tty[^/]*|fd/[0-9]+)$\"))",
    };
    auto in_hidden = [&](const fs::path& x) {
        return std::any_of(p.hidden.begin(), p.hidden.end(), [&](const fs::path& h) { return cli::lies_in(x, h); });
    };
    for (const auto& w : p.writable) lines.push_back("(allow file-write* " + subpaths(w) + ")");
    for (const auto& s : p.sockets) {
        lines.push_back("(allow network-bind (local unix-socket " + subpaths(s) + "))");
        lines.push_back("(allow network-outbound (remote unix-socket " + subpaths(s) + "))");
    }
    for (const auto& h : p.hidden) {
        auto opened = [&](const std::vector<fs::path>& list) {
            return std::any_of(list.begin(), list.end(), [&](const fs::path& x) { return strictly_inside(x, h); });
        };
        std::string op = opened(p.writable) || opened(p.readable) ? "file-read*" : "file-read-data";
        lines.push_back("(deny " + op + " file-write* " + subpaths(h) + ")");
    }
    for (const auto& r : p.readable) lines.push_back("(allow file-read* " + subpaths(r) + ")");
    for (const auto& w : p.writable)
        if (in_hidden(w)) lines.push_back("(allow file-read* file-write* " + subpaths(w) + ")");
    std::vector<fs::path> way_in;
    for (const auto* list : {&p.writable, &p.readable}) {
        for (const auto& x : *list) {
            for (const auto& h : p.hidden) {
                if (!strictly_inside(x, h)) continue;
                for (fs::path a = x.parent_path(); cli::lies_in(a, h); a = a.parent_path()) {
                    way_in.push_back(a);
                    if (a == h || a == a.parent_path()) break;
                }
            }
        }
    }
    std::sort(way_in.begin(), way_in.end());
    way_in.erase(std::unique(way_in.begin(), way_in.end()), way_in.end());
    for (const auto& a : way_in) lines.push_back("(allow file-read* " + lit(a) + ")");
    for (const auto& h : p.hidden) {
        if (h.filename() != "T") continue;
        for (const auto& x : forms(h))
            lines.push_back("(allow file-read* file-write* (regex #\"^" + regex_escape(x) + "/xcrun_db\"))");
    }
    for (const auto& t : p.temp_dirs)
        for (auto g : claude::sandbox::kXcodeTempPatterns)
            for (const auto& x : forms(t))
                lines.push_back("(allow file-read* file-write* (regex #\"^" + regex_escape(x) + "/" + glob(g) + "\"))");
    if (auto home = core::env::nonempty("HOME")) {
        for (const auto& c : cli::both_spellings(fs::path(*home) / ".config"))
            lines.push_back("(deny file-read-data file-write* file-link (regex #\"^" +
                            regex_escape_case_insensitive(c.string()) + "/[^/]+/" +
                            regex_escape_case_insensitive("application_default_credentials.json") + "$\"))");
    }
    for (const auto& c : p.credential_files) {
        lines.push_back("(allow file-read-data file-read-metadata (literal " + quote(c) + "))");
        lines.push_back("(deny file-write* file-link (literal " + quote(c) + "))");
    }
    return lines;
}

std::vector<std::string> bwrap_args(const Paths& p, const std::function<bool(const fs::path&)>& on_disk) {
    // Its own pid and IPC namespaces, /proc and session: the child sees none of the runner's
    // processes or their environments, and cannot push input into the runner's terminal.
    std::vector<std::string> args = {"--die-with-parent", "--unshare-pid", "--unshare-ipc", "--new-session",
                                     "--cap-drop",        "ALL",           "--ro-bind",     "/",
                                     "/",                 "--dev",         "/dev",          "--proc",
                                     "/proc"};
    auto in_hidden = [&](const fs::path& x) {
        return std::any_of(p.hidden.begin(), p.hidden.end(), [&](const fs::path& h) { return cli::lies_in(x, h); });
    };
    auto bind = [&](const char* how, const fs::path& x) {
        args.push_back(how);
        args.push_back(x.string());
        args.push_back(x.string());
    };
    for (const auto& w : p.writable)
        if (!in_hidden(w) && on_disk(w)) bind("--bind", w);
    for (const auto& h : p.hidden) {
        if (!on_disk(h)) continue;
        std::error_code ec;
        if (fs::is_directory(h, ec)) {
            args.push_back("--tmpfs");
            args.push_back(h.string());
        } else {
            args.push_back("--ro-bind");
            args.push_back("/dev/null");
            args.push_back(h.string());
        }
    }
    for (const auto& r : p.readable)
        if (in_hidden(r) && on_disk(r)) bind("--ro-bind", r);
    for (const auto& w : p.writable)
        if (in_hidden(w) && on_disk(w)) bind("--bind", w);
    return args;
}

core::process::Command rebuild(const cli::JobContext& job, const core::process::Command& command,
                               const std::string& wrapper, const std::vector<std::string>& wrapper_args) {
    std::string program = command.program;
    std::vector<std::string> args = command.args;
    if (program == "setpriv") {
        auto dashes = std::find(args.begin(), args.end(), "--");
        if (dashes != args.end() && dashes + 1 != args.end()) {
            program = *(dashes + 1);
            args = std::vector<std::string>(dashes + 2, args.end());
        }
    }
    auto c = cli::job_std_command(job, wrapper);
    for (const auto& a : wrapper_args) c.arg(a);
    c.arg(program);
    for (const auto& a : args) c.arg(a);
    c.env_clear();
    for (const auto& [name, value] : command.envs())
        if (value) c.env(name, *value);
    if (command.folder) c.folder = command.folder;
    if (command.umask) c.umask = command.umask;
    c.in = command.in;
    c.out = command.out;
    c.err = command.err;
    return c;
}

Result<Wrapped> wrap(const cli::JobContext& job, std::string_view backend, core::process::Command command,
                     const Spec& spec, const cli::EnvMap& job_env) {
    const std::string name(backend);
    auto mode = claude::sandbox::mode();
    bool credentials = !spec.credential_files.empty();
    if (credentials && mode == claude::sandbox::SandboxMode::Off)
        return fail(name + " credential file grants require the task sandbox");
    if (!credentials && mode == claude::sandbox::SandboxMode::Off && !spec.read_only)
        return Wrapped{std::move(command), std::nullopt};
    auto kind = available();
    if (!kind) {
        if (!credentials && mode != claude::sandbox::SandboxMode::Strict && !spec.read_only) {
            core::log::warn(kLog, "No OS sandbox is available here, running without one", {{"backend", name}});
            return Wrapped{std::move(command), std::nullopt};
        }
        return fail(name + " needs an OS sandbox here, but " + kSandboxTool + " is missing");
    }

    std::optional<RunTemp> temp;
    if (auto kept = cli::owned_temp_dir(job, spec.root)) {
        temp.emplace(*kept, true);
    } else {
        fs::path base = cli::os_temp_dir();
        if (job.uid)
            if (auto slot = cli::slot_dir(job.uid->uid())) base = *slot;
        std::string id = core::to_string(core::new_uuid());
        id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
        fs::path folder = base / ("nubo-sandbox-tmp-" + id);
        if (::mkdir(folder.c_str(), 0700) != 0)
            return fail(Error::os(std::strerror(errno), errno).add_context("Failed to create the sandbox temp dir"));
        temp.emplace(folder, false);
        if (auto user = cli::job_user(job); user && ::lchown(folder.c_str(), user->uid, user->gid) != 0)
            return fail(Error::os(folder.string() + ": " + std::strerror(errno), errno));
    }

    auto paths = paths_with_gates(job, spec, temp->path(), job_env);
    if (*kind != Kind::sandbox_exec && credentials)
        return fail(name + " credential file grants require the macOS sandbox");
    for (const auto& c : paths.credential_files)
        for (const auto& w : paths.writable)
            if (cli::lies_in(c, w) || cli::lies_in(w, c)) return fail(name + " credential file grant overlaps a writable sandbox path");

    core::process::Command wrapped("");
    if (*kind == Kind::sandbox_exec) {
        std::string profile;
        for (const auto& line : seatbelt_profile(paths)) profile += (profile.empty() ? "" : "\n") + line;
        wrapped = rebuild(job, command, "/usr/bin/sandbox-exec", {"-p", profile});
    } else {
        auto args = bwrap_args(paths, [](const fs::path& x) {
            struct stat st {};
            return ::stat(x.c_str(), &st) == 0;
        });
        args.push_back("--");
        wrapped = rebuild(job, command, "bwrap", args);
    }
    cli::set_temp_env(wrapped, temp->path());
    return Wrapped{std::move(wrapped), std::move(temp)};
}

}  // namespace nubo::sandbox_wrap
