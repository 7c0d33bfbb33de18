#include "agent/src/main/entry.hpp"

#include "agent/src/cli/host_secrets.hpp"
#include "agent/src/cmd_hub/shell.hpp"
#include "agent/src/main/mcp.hpp"
#include "agent/src/main/serve.hpp"
#include "agent/src/outside_sandbox/outside_sandbox.hpp"
#include "agent/src/own_processes/own_processes.hpp"
#include "core/env.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nubo::main {

namespace {

// The roles of the helper sub-commands and the shims, until each is built: their word ends the
// process with this one error.
Error not_built(std::string_view role) { return Error(fmt::format("{} is not built yet", role)); }

constexpr std::array<std::string_view, 4> kGates = {"apps", "screen", "browser", "mcp-shim"};

int report(const Result<>& result) {
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().what().c_str());
    return 1;
}

// Runs the role's task on a runtime of `threads` threads (0: one per core) to its end.
int run_on_runtime(unsigned threads, std::function<core::Task<Result<>>(core::Runtime&)> role) {
    core::Runtime runtime(threads);
    Result<> outcome;
    core::asio::co_spawn(runtime.io(), role(runtime), [&](std::exception_ptr ep, Result<> result) {
        outcome = std::move(result);
        if (ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                outcome = fail(e.what());
            } catch (...) {
                outcome = fail("the task failed");
            }
        }
        runtime.stop();
    });
    runtime.run();
    return report(outcome);
}

}  // namespace

std::string_view program_name(std::string_view argv0) {
    auto slash = argv0.rfind('/');
    return slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
}

bool command_hub_shell(std::string_view argv0) {
    auto name = program_name(argv0);
    return (name == "zsh" || name == "bash") && core::env::is_set("NUBO_CMD_HUB");
}

std::optional<std::string_view> github_tool(std::string_view argv0) {
    auto name = program_name(argv0);
    if (core::valid_utf8(name) && (name == "git" || name == "gh")) return name;
    return std::nullopt;
}

int run(int argc, char** argv) {
    std::string_view argv0 = argc > 0 ? argv[0] : "";
    if (command_hub_shell(argv0)) cmd_hub::run_shell(argc, argv);
    if (auto tool = github_tool(argv0)) return report(fail(not_built(fmt::format("the {} shim", *tool))));

    // Before any argument is read and before any mode takes secrets out of the environment.
    cli::host_secrets();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string_view first = args.empty() ? std::string_view() : std::string_view(args.front());
    // The gates answer with their own exit codes. `outside` becomes the program it runs, which
    // must start with the signal handling it would have had without us.
    if (first == "stop") return own_processes::gate(std::span(args).subspan(1));
    if (first == "outside") return outside_sandbox::gate(std::span(args).subspan(1));

    // A reader that went away is a write error to report, not a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (first == "mcp") {
        return run_on_runtime(1, [&](core::Runtime&) { return run_mcp(args); });
    }
    for (auto gate : kGates) {
        if (first == gate) return report(fail(not_built(fmt::format("nubo-agent {}", gate))));
    }
    if (first == "mcp-launch") {
        if (args.size() < 2) return report(fail(std::string(kMissingLaunchSpec)));
        return report(fail(not_built("nubo-agent mcp-launch")));
    }
    return run_on_runtime(0, [&](core::Runtime& runtime) { return serve(args, runtime.io()); });
}

}  // namespace nubo::main
