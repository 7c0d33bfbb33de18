#pragma once
// Test helpers for the child-process layer: the fixture programs, and reading what the recorder
// fixture reports.
#include "agent/tests/support/agent_program.hpp"
#include "core/process.hpp"

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace nubo::testing {

inline std::string fixture(const std::string& name) { return std::string(agent_tests_dir()) + "/fixtures/" + name; }

// What the recorder wrote: "uid", "gid", "groups", "umask", each probe ("read PATH", "write PATH",
// "list PATH", "pids") and, under env, every variable it got.
struct Recorded {
    std::map<std::string, std::string> facts;
    std::map<std::string, std::string> env;

    static Recorded parse(const std::string& out) {
        Recorded r;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            if (line.starts_with("env ")) r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
            else r.facts[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return r;
    }
    std::string fact(const std::string& key) const {
        auto at = facts.find(key);
        return at == facts.end() ? "<missing>" : at->second;
    }
};

// Runs the command to its end and reads what the recorder in it reported.
inline Recorded record(const core::process::Command& command) {
    auto done = core::process::run(command);
    if (!done) return Recorded{{{"error", done.error().what()}}, {}};
    return Recorded::parse(done->out);
}

// A child of the test, started at once and reaped when it ends, so that a killed one is gone
// rather than a zombie; killed when the test lets go of it.
struct ReapedChild {
    pid_t pid = 0;
    std::thread reaper;
    explicit ReapedChild(core::process::Command command) {
        command.out = core::process::Stdio::null;
        pid = core::process::detail::launch(command).value().pid;
        reaper = std::thread([p = pid] {
            int status;
            ::waitpid(p, &status, 0);
        });
    }
    ~ReapedChild() {
        ::kill(pid, SIGKILL);
        reaper.join();
    }
    ReapedChild(const ReapedChild&) = delete;
    ReapedChild& operator=(const ReapedChild&) = delete;
};

}  // namespace nubo::testing
