#include "shared/src/runners/job.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

using core::json::ObjectWriter;
using core::json::Reader;
using Strings = std::map<std::string, std::string>;

RunnerWorkspace RunnerWorkspace::read_json(Reader& r) {
    RunnerWorkspace w;
    w.key = r.required<std::string>("key");
    w.repo = r.optional<std::string>("repo");
    w.branch = r.optional<std::string>("branch");
    w.base_branch = r.optional<std::string>("base_branch");
    w.create = r.required<bool>("create");
    return w;
}

void RunnerWorkspace::write_json(ObjectWriter& w) const {
    w.field("key", key).field("repo", repo).field("branch", branch).field("base_branch", base_branch);
    w.field("create", create);
}

RunnerSkill RunnerSkill::read_json(Reader& r) {
    RunnerSkill s;
    s.name = r.required<std::string>("name");
    s.body = r.required<std::string>("body");
    return s;
}

void RunnerSkill::write_json(ObjectWriter& w) const { w.field("name", name).field("body", body); }

template <class Kind>
RunnerUpload<Kind> RunnerUpload<Kind>::read_json(Reader& r) {
    RunnerUpload u;
    u.id = r.required<Uuid>("id");
    u.name = r.required<std::string>("name");
    u.mime_type = r.required<std::string>("mime_type");
    u.data_base64 = r.required<std::string>("data_base64");
    return u;
}

template <class Kind>
void RunnerUpload<Kind>::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("mime_type", mime_type).field("data_base64", data_base64);
}

template struct RunnerUpload<ImageKind>;
template struct RunnerUpload<FileKind>;

RunnerPublish RunnerPublish::read_json(Reader& r) {
    RunnerPublish p;
    p.repo = r.required<std::string>("repo");
    p.branch = r.required<std::string>("branch");
    p.recovery_branch = r.optional<std::string>("recovery_branch");
    p.base_branch = r.required<std::string>("base_branch");
    p.commit_message = r.required<std::string>("commit_message");
    p.pr_title = r.required<std::string>("pr_title");
    p.pr_body = r.required<std::string>("pr_body");
    p.pr_url = r.optional<std::string>("pr_url");
    p.pr_number = r.optional<std::int64_t>("pr_number");
    p.reported_pr_number = r.optional<std::int64_t>("reported_pr_number");
    p.stack_onto_pr = r.optional<std::int64_t>("stack_onto_pr");
    p.other_writer = r.optional<std::string>("other_writer");
    return p;
}

void RunnerPublish::write_json(ObjectWriter& w) const {
    w.field("repo", repo)
        .field("branch", branch)
        .field("recovery_branch", recovery_branch)
        .field("base_branch", base_branch)
        .field("commit_message", commit_message)
        .field("pr_title", pr_title)
        .field("pr_body", pr_body)
        .field("pr_url", pr_url)
        .field("pr_number", pr_number)
        .field("reported_pr_number", reported_pr_number)
        .field("stack_onto_pr", stack_onto_pr)
        .field_if_some("other_writer", other_writer);
}

RunnerJob RunnerJob::read_json(Reader& r) {
    RunnerJob j;
    j.lease_id = r.required<Uuid>("lease_id");
    j.run_id = r.required<Uuid>("run_id");
    j.session_id = r.required<Uuid>("session_id");
    j.agent_id = r.required<Uuid>("agent_id");
    j.runner_id = r.required<Uuid>("runner_id");
    j.kind = r.required<std::string>("kind");
    j.cli = r.required<std::string>("cli");
    j.model = r.required<std::string>("model");
    j.prompt = r.required<std::string>("prompt");
    j.system_prompt = r.optional<std::string>("system_prompt");
    j.workspace = r.required<RunnerWorkspace>("workspace");
    j.cli_session_id = r.optional<std::string>("cli_session_id");
    j.resume = r.required<bool>("resume");
    j.fork = r.required<bool>("fork");
    j.lean = r.required<bool>("lean");
    j.max_turns = r.required<std::uint32_t>("max_turns");
    j.timeout_secs = r.required<std::uint64_t>("timeout_secs");
    j.effort = r.optional<std::string>("effort");
    j.fast = r.required<bool>("fast");
    j.mcp_token = r.required<std::string>("mcp_token");
    j.previous_run_id = r.optional<Uuid>("previous_run_id");
    j.mcp_servers = r.defaulted<nlohmann::json>("mcp_servers");
    j.skills = r.defaulted<std::vector<RunnerSkill>>("skills");
    j.environment = r.defaulted<Strings>("environment");
    j.vertex_adc_path = r.optional<std::string>("vertex_adc_path");
    j.vault_refs = r.defaulted<Strings>("vault_refs");
    j.provider_keys = r.defaulted<Strings>("provider_keys");
    j.images = r.defaulted<std::vector<RunnerImage>>("images");
    j.files = r.defaulted<std::vector<RunnerFile>>("files");
    j.publish = r.optional<RunnerPublish>("publish");
    j.rewind_to = r.optional<std::string>("rewind_to");
    j.approval = r.optional<std::string>("approval");
    j.is_private = r.defaulted<bool>("private");
    j.live_sessions = r.optional<std::vector<std::string>>("live_sessions");
    j.world_tools = r.defaulted<bool>("world_tools");
    j.room_answer = r.defaulted<bool>("room_answer");
    j.omp_models = r.optional<std::string>("omp_models");
    j.omp_secrets = r.defaulted<std::vector<std::string>>("omp_secrets");
    j.command_rules = r.optional<nubo::command_rules::Policy>("command_rules");
    j.approved_actions = r.defaulted<std::vector<std::string>>("approved_actions");
    j.owner_id = r.optional<Uuid>("owner_id");
    j.keys_version = r.optional<std::string>("keys_version");
    j.metered = r.defaulted<bool>("metered");
    j.setup_scan = r.optional<nubo::setup_scan::ScanRequest>("setup_scan");
    j.context_sent = r.defaulted<context::SentContext>("context_sent");
    j.fresh_instructions = r.optional<std::string>("fresh_instructions");
    j.task_id = r.optional<Uuid>("task_id");
    j.pr_action = r.optional<pr_actions::ActionJob>("pr_action");
    j.compact_first = r.defaulted<bool>("compact_first");
    j.tool_timing = r.defaulted<bool>("tool_timing");
    return j;
}

void RunnerJob::write_json(ObjectWriter& w) const {
    w.field("lease_id", lease_id)
        .field("run_id", run_id)
        .field("session_id", session_id)
        .field("agent_id", agent_id)
        .field("runner_id", runner_id)
        .field("kind", kind)
        .field("cli", cli)
        .field("model", model)
        .field("prompt", prompt)
        .field("system_prompt", system_prompt)
        .field("workspace", workspace)
        .field("cli_session_id", cli_session_id)
        .field("resume", resume)
        .field("fork", fork)
        .field("lean", lean)
        .field("max_turns", max_turns)
        .field("timeout_secs", timeout_secs)
        .field("effort", effort)
        .field("fast", fast)
        .field("mcp_token", mcp_token)
        .field("previous_run_id", previous_run_id)
        .field("mcp_servers", mcp_servers)
        .field("skills", skills)
        .field("environment", environment)
        .field_if_some("vertex_adc_path", vertex_adc_path);
    if (!vault_refs.empty()) w.field("vault_refs", vault_refs);
    w.field("provider_keys", provider_keys).field("images", images);
    if (!files.empty()) w.field("files", files);
    w.field("publish", publish)
        .field("rewind_to", rewind_to)
        .field("approval", approval)
        .field("private", is_private)
        .field("live_sessions", live_sessions)
        .field("world_tools", world_tools)
        .field("room_answer", room_answer)
        .field("omp_models", omp_models)
        .field("omp_secrets", omp_secrets)
        .field("command_rules", command_rules)
        .field("approved_actions", approved_actions)
        .field("owner_id", owner_id)
        .field("keys_version", keys_version)
        .field("metered", metered)
        .field_if_some("setup_scan", setup_scan)
        .field("context_sent", context_sent)
        .field_if_some("fresh_instructions", fresh_instructions)
        .field_if_some("task_id", task_id)
        .field_if_some("pr_action", pr_action);
    if (compact_first) w.field("compact_first", true);
    if (tool_timing) w.field("tool_timing", true);
}

}  // namespace nubo::runners
