#include "agent/src/own_processes/own_processes.hpp"

#include "agent/src/cli/private_paths.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/quest_storage/mentions.hpp"

#include "core/env.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace nubo::own_processes {

namespace fs = std::filesystem;

namespace {

struct Port {
    std::uint16_t port;
};
using Target = std::variant<std::uint32_t, Port>;

struct Refusal {
    std::string message;
};

template <class N>
std::optional<N> unsigned_number(std::string_view text) {
    if (text.starts_with('-')) return std::nullopt;
    auto n = core::env::parse_uint(text);
    if (!n || *n > std::numeric_limits<N>::max()) return std::nullopt;
    return static_cast<N>(*n);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the process is there and not merely waiting to be reaped.
bool running(std::uint32_t pid) {
    if (cli::signal_process(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::optional<std::string> lsof_program() {
    for (const char* candidate : {"/usr/sbin/lsof", "/usr/bin/lsof"}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> listeners(std::uint16_t port) {
    auto program = lsof_program();
    if (!program) return {};
    core::process::Command lsof(*program);
    lsof.arg("-nP").arg("-t").arg("-iTCP:" + std::to_string(port)).arg("-sTCP:LISTEN");
    auto done = core::process::run(lsof);
    if (!done) return {};
    std::vector<std::uint32_t> pids;
    std::istringstream lines(done->out);
    for (std::string line; std::getline(lines, line);)
        if (auto pid = unsigned_number<std::uint32_t>(core::text::trim(line))) pids.push_back(*pid);
    return pids;
}

// SIGTERM, up to 3 s for them to go, SIGKILL, a short pause; the pids still there.
std::set<std::uint32_t> stop_all(const std::set<std::uint32_t>& pids) {
    using namespace std::chrono_literals;
    for (auto pid : pids) cli::signal_process(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + 3s;
    auto any_left = [&] { return std::any_of(pids.begin(), pids.end(), running); };
    while (any_left() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    for (auto pid : pids)
        if (running(pid)) cli::signal_process(pid, SIGKILL);
    std::this_thread::sleep_for(200ms);
    std::set<std::uint32_t> left;
    for (auto pid : pids)
        if (running(pid)) left.insert(pid);
    return left;
}

}  // namespace

std::optional<std::string> listing(bool with_environment) {
    core::process::Command ps("/bin/ps");
    ps.arg(with_environment ? "axewwo" : "axwwo").arg("pid=,ppid=,command=");
    auto done = core::process::run(ps);
    if (!done || !done->success() || done->out.empty()) return std::nullopt;
    return core::repair_utf8(done->out);
}

std::vector<Row> rows(std::string_view text) {
    std::vector<Row> out;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = core::text::trim_start(line);
        auto word = [&]() {
            auto end = rest.find_first_of(" \t");
            auto w = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
            rest = core::text::trim_start(rest);
            return w;
        };
        auto pid = unsigned_number<std::uint32_t>(word());
        auto parent = unsigned_number<std::uint32_t>(word());
        if (!pid || !parent) continue;
        out.push_back(Row{*pid, *parent, std::string(rest)});
    }
    return out;
}

std::optional<fs::path> owned_dir(const fs::path& folder) {
    std::string name = folder.filename().string();
    if (!core::valid_utf8(name) || name.size() != 19) return std::nullopt;
    if (!name.starts_with("nubo-q-") && !name.starts_with("nubo-s-")) return std::nullopt;
    if (!std::all_of(name.begin() + 7, name.end(), hex_digit)) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if (!cli::private_temp_owner(folder)) return std::nullopt;
    return folder;
}

std::vector<std::string> excluded_commands(std::string_view line) {
    return {std::string(line), std::string(line) + ":*", std::string(line) + " *"};
}

int gate(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    auto refuse = [&](std::string_view message) {
        err << "stop: " << message << "\n";
        return 2;
    };
    if (args.empty()) return refuse("missing the session folder");
    auto folder = owned_dir(args[0]);
    if (!folder) return refuse("this is not a Nubo session folder of this user");

    std::vector<Target> targets;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string> port_text;
        if (a.starts_with("--port=")) {
            port_text = a.substr(7);
        } else if (a == "--port") {
            if (i + 1 == args.size()) return refuse("--port needs a port number");
            port_text = args[++i];
        }
        if (port_text) {
            auto port = unsigned_number<std::uint16_t>(*port_text);
            if (!port) return refuse("`" + *port_text + "` is not a port number");
            targets.emplace_back(Port{*port});
            continue;
        }
        auto pid = unsigned_number<std::uint32_t>(a);
        if (!pid) return refuse("`" + a + "` is not a process id; pass process ids or --port <port>");
        targets.emplace_back(*pid);
    }

    auto with_env = listing(true);
    if (!with_env) return refuse("could not list processes");
    auto all = rows(*with_env);
    std::map<std::uint32_t, std::uint32_t> parents;
    for (const auto& r : all) parents[r.pid] = r.parent;
    // This process and the shell and agent program above it name the folder too; never them.
    std::set<std::uint32_t> excluded;
    for (std::uint32_t pid = static_cast<std::uint32_t>(::getpid()); pid > 1 && !excluded.contains(pid);) {
        excluded.insert(pid);
        auto at = parents.find(pid);
        if (at == parents.end()) break;
        pid = at->second;
    }
    auto forms = cli::both_spellings(*folder);
    std::set<std::uint32_t> owned;
    for (const auto& r : all) {
        if (r.pid <= 1 || excluded.contains(r.pid)) continue;
        if (std::any_of(forms.begin(), forms.end(),
                        [&](const fs::path& f) { return quest_storage::mentions(r.command, f.string()); }))
            owned.insert(r.pid);
    }

    if (targets.empty()) {
        if (owned.empty()) {
            out << "No processes of this session are running.\n";
        } else if (auto plain = listing(false)) {
            for (const auto& r : rows(*plain))
                if (owned.contains(r.pid)) out << r.pid << " " << r.command << "\n";
        }
        return 0;
    }

    std::set<std::uint32_t> stop;
    bool refused = false;
    for (const auto& target : targets) {
        std::string label;
        std::vector<std::uint32_t> candidates;
        if (auto* pid = std::get_if<std::uint32_t>(&target)) {
            label = "process " + std::to_string(*pid);
            candidates = {*pid};
        } else {
            auto port = std::get<Port>(target).port;
            label = "port " + std::to_string(port);
            candidates = listeners(port);
        }
        if (candidates.empty()) out << "Nothing is running for " << label << ".\n";
        for (auto pid : candidates) {
            if (owned.contains(pid)) {
                stop.insert(pid);
            } else if (running(pid)) {
                out << "Left process " << pid << " alone: this session did not start it.\n";
                refused = true;
            } else {
                out << "Nothing is running for " << label << ".\n";
            }
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& r : all)
            if (stop.contains(r.parent) && owned.contains(r.pid) && stop.insert(r.pid).second) grew = true;
    }
    std::set<std::uint32_t> survivors;
    if (!stop.empty()) survivors = stop_all(stop);
    for (auto pid : stop)
        if (!survivors.contains(pid)) out << "Stopped " << pid << ".\n";
    for (auto pid : survivors) out << "Could not stop " << pid << ".\n";
    out.flush();
    return survivors.empty() && !refused ? 0 : 1;
}

int gate(std::span<const std::string> args) { return gate(args, std::cout, std::cerr); }

}  // namespace nubo::own_processes
