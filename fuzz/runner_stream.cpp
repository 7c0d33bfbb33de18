// What a runner reads from outside on its own: the wake stream's text, however the network cuts
// it into pieces, the shared-folders file the desktop application writes, and what its children
// print: process listings (whose command lines jobs choose), a repository's git settings, and the
// JSON of back-end programs and their tool-server files, and Claude Code's output lines, help text
// and sign-in status.
#include "agent/src/claude/command.hpp"
#include "agent/src/claude/detect.hpp"
#include "agent/src/claude/sign_in.hpp"
#include "agent/src/claude/stream.hpp"
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/events.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/cursor/files.hpp"
#include "agent/src/own_processes/own_processes.hpp"
#include "agent/src/quest_storage/mentions.hpp"
#include "agent/src/remote_runner/secrets.hpp"
#include "agent/src/remote_runner/shared_folders.hpp"
#include "agent/src/remote_runner/wake_stream.hpp"

#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The same bytes count the same wakes in one piece and cut every few bytes (the first byte
    // picks the stride).
    remote_runner::WakeLines whole, pieces;
    auto once = whole.feed(text);
    std::size_t stride = size ? 1 + data[0] % 7 : 1, cut = 0;
    for (std::size_t at = 0; at < size; at += stride) cut += pieces.feed(text.substr(at, stride));
    if (once != cut) std::abort();

    auto folders = core::json::read<std::vector<remote_runner::SharedFolder>>(text);
    if (folders) {
        for (const auto& f : *folders) (void)remote_runner::home_relative(f.path, std::string("/home/ann"));
    }

    // Process listings: every walk ends, roots first; the root is never one of its recent tops.
    auto parents = cli::parse_parents(text);
    auto tree = cli::process_trees({1, 2}, parents);
    if (tree.size() < 2 || tree[0] != 1 || tree[1] != 2 || tree.size() > parents.size() * 2 + 2) std::abort();
    auto listed = cli::parse_listing(text);
    for (auto top : cli::recent_descendant_tops(listed, 1, std::chrono::seconds(60), {"spared"}))
        if (top == 1) std::abort();
    for (const auto& row : own_processes::rows(text))
        if (text.find(row.command) == std::string_view::npos) std::abort();
    (void)cli::elapsed_secs(text);

    // A repository's settings never choose the programs git runs.
    auto neutralised = cli::neutralised_git_programs(text);
    const char* defaults[] = {"core.sshcommand", "core.askpass", "gpg.program", "gpg.ssh.program", "gpg.x509.program",
                              "gpg.ssh.defaultkeycommand"};
    if (neutralised.size() < 6) std::abort();
    for (std::size_t i = 0; i < 6; ++i)
        if (neutralised[i].key != defaults[i]) std::abort();
    for (std::size_t i = 6; i < neutralised.size(); ++i)
        if (!neutralised[i].value.empty()) std::abort();

    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
        (void)cli::summarize_tool_output(json);
        (void)cli::summarize_tool_input("Grep", json);
        (void)cli::session_id_from_init("claude", json);
        std::vector<std::string> secrets;
        remote_runner::collect_json_secrets(json, false, secrets);
        for (const auto& secret : secrets)
            if (secret.size() < 8) std::abort();
    }
    // Claude Code's output, line by line, through the turn reader and the steered state: counts
    // only grow, and a result is an error only when its subtype says so.
    claude::TurnReader reader(claude::Clock::now());
    reader.expected = "auto";
    claude::SteerState state(2);
    for (std::size_t start = 0; start < size;) {
        auto nl = text.find('\n', start);
        auto line = nlohmann::json::parse(text.substr(start, nl == std::string_view::npos ? nl : nl - start), nullptr, false);
        start = nl == std::string_view::npos ? size : nl + 1;
        if (line.is_discarded()) continue;
        auto replayed = state.replayed;
        state.track(line);
        if (state.replayed < replayed) std::abort();
        if (reader.feed(line, nullptr) && reader.is_error && !line.contains("subtype")) std::abort();
        for (const auto& [id, description] : state.background.tasks)
            if (description.size() > 120 * 4) std::abort();
    }
    (void)std::move(reader).into_result(0);
    auto caps = claude::detect::Caps::parse(std::nullopt, text);
    if (!caps.known && (!caps.flags.empty() || !caps.modes.empty())) std::abort();
    for (const auto& level : caps.efforts)
        if (level != "low" && level != "medium" && level != "high" && level != "xhigh" && level != "max") std::abort();
    (void)caps.effort("max");
    (void)caps.outdated();
    (void)claude::plan_auth_method(text);
    (void)claude::mcp_server_rules(std::string(text));

    auto names = cursor::mcp_server_names(text);
    if (!std::is_sorted(names.begin(), names.end())) std::abort();
    auto half = text.substr(0, size / 2);
    if (!half.empty() && quest_storage::mentions(half, half) != true) std::abort();
    return 0;
}
