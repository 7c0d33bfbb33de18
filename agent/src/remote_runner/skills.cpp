#include "agent/src/remote_runner/skills.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/runners/job.hpp"

namespace nubo::remote_runner {

namespace {

using nlohmann::json;

bool ends_in_script(const json& v) {
    constexpr std::string_view kScript = "slack_mcp.py";
    return v.is_string() && v.get_ref<const std::string&>().size() >= kScript.size() &&
           v.get_ref<const std::string&>().ends_with(kScript);
}

// The capture server's definition, or none when the runner is not set up for Slack capture.
std::optional<json> slack_capture_entry() {
    auto script = core::env::get("WORLD_SLACK_MCP_SCRIPT");
    auto key_file = core::env::get("WORLD_SLACK_KEY_FILE");
    if (!script || !key_file) return std::nullopt;
    auto key = core::files::read_file(*key_file);
    if (!key) return std::nullopt;
    json env = json::object();
    env["WORLD_SLACK_CONNECTION_KEY"] = std::string(core::text::trim(*key));
    if (auto root = core::env::get("WORLD_RUNNER_ROOT")) {
        if (auto text = core::files::read_file((std::filesystem::path(*root) / "slack-capture.json").string())) {
            auto doc = json::parse(*text, nullptr, false);
            if (doc.is_object() && doc.contains("identity") && doc["identity"].is_object()) {
                const auto& identity = doc["identity"];
                if (auto t = identity.find("team_id"); t != identity.end() && t->is_string()) env["WORLD_SLACK_TEAM_ID"] = *t;
                if (auto u = identity.find("user_id"); u != identity.end() && u->is_string()) env["WORLD_SLACK_USER_ID"] = *u;
            }
        }
    }
    return json{{"command", "/usr/bin/python3"},
                {"args", json::array({"-E", "-s", *script})},
                {"env", std::move(env)},
                {"default_tools_approval_mode", "approve"}};
}

void drop_slack_capture(json& servers) {
    for (auto it = servers.begin(); it != servers.end();) {
        if (is_slack_capture_server(*it)) it = servers.erase(it);
        else ++it;
    }
}

}  // namespace

bool is_slack_capture_server(const json& definition) {
    if (!definition.is_object()) return false;
    if (auto command = definition.find("command"); command != definition.end() && ends_in_script(*command)) return true;
    auto args = definition.find("args");
    if (args == definition.end() || !args->is_array()) return false;
    return std::any_of(args->begin(), args->end(), ends_in_script);
}

Result<json> runner_mcp_servers(const runners::RunnerJob& job, const std::filesystem::path& root) {
    std::error_code ec;
    auto program = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return fail(Error::os("could not find the running program", ec.value()));
    json servers = json::object();
    if (job.mcp_servers.is_object()) servers = job.mcp_servers;
    else if (!job.mcp_servers.is_null()) return fail("invalid MCP server configuration");

    bool capture_kind = job.kind == "followup" || job.kind == "quick" || job.kind == "turn" || job.kind == "task";
    auto capture = capture_kind && job.is_private ? slack_capture_entry() : std::nullopt;
    if (capture) {
        // A job's own capture definition is replaced whole, never amended: keys of its own (an
        // env with LD_PRELOAD, extra arguments) must not run beside the person's Slack key.
        bool found = false;
        for (auto& [name, definition] : servers.items()) {
            if (!is_slack_capture_server(definition)) continue;
            definition = *capture;
            found = true;
        }
        if (!found) servers["slack"] = std::move(*capture);
    } else {
        drop_slack_capture(servers);
    }

    if (exposes_world_tools(job.kind, job.world_tools)) {
        auto socket = cli::socket_path(root / "leases/mcp.sock");
        if (!socket) return fail(std::move(socket.error()));
        servers["world"] = json{{"command", core::repair_utf8(program.string())},
                                {"args", json::array({"mcp", "runner"})},
                                {"env", {{"WORLD_RUNNER_SOCKET", socket->string()}}}};
    }
    return servers;
}

bool exposes_world_tools(std::string_view kind, bool world_tools) {
    if (kind == "followup" || kind == "turn" || kind == "task" || kind == "quick") return true;
    return kind == "aside" && world_tools;
}

std::string prompt_with_skills(std::string prompt, const std::vector<std::filesystem::path>& skills,
                               const std::optional<std::filesystem::path>& memory, context::SentContext& sent) {
    if (prompt == "/compact") return prompt;
    std::vector<std::string> parts;
    if (!skills.empty()) {
        std::string block = "[skills]";
        for (const auto& path : skills) block += "\n- " + path.string();
        parts.push_back(std::move(block));
    }
    if (memory) parts.push_back("[persistent memory]\nStore durable notes in " + memory->string() + ".");
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "\n\n") + part;
    return sent.append(std::move(prompt), "skills", joined);
}

}  // namespace nubo::remote_runner
