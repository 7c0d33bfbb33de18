#pragma once
// Test helpers for the child-process layer: the fixture programs, and reading what the recorder
// fixture reports.
#include "core/process.hpp"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace nubo::testing {

inline std::string fixture(const std::string& name) { return std::string(NUBO_AGENT_TESTS_DIR) + "/fixtures/" + name; }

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

}  // namespace nubo::testing
