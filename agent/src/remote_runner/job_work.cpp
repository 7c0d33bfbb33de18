#include "agent/src/remote_runner/job_work.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/remote_runner/build_cache/build_cache.hpp"
#include "agent/src/remote_runner/event_forwarder.hpp"
#include "agent/src/remote_runner/paths.hpp"
#include "agent/src/remote_runner/secrets.hpp"
#include "agent/src/remote_runner/shared_folders.hpp"
#include "agent/src/remote_runner/mcp_relay.hpp"
#include "agent/src/remote_runner/media.hpp"
#include "agent/src/remote_runner/skills.hpp"
#include "agent/src/remote_runner/vault_refs.hpp"
#include "agent/src/remote_runner/job_environment.hpp"
#include "agent/src/remote_runner/workspaces/git.hpp"
#include "agent/src/remote_runner/workspaces/prepare.hpp"
#include "agent/src/world/prompts/report.hpp"
#include "agent/src/world/runner_server/workspace.hpp"

#include "shared/src/backends/backends.hpp"
#include "shared/src/media/media.hpp"
#include "shared/src/vault_refs/find_op.hpp"
#include "shared/src/vault_refs/reference.hpp"

#include "core/crypto/encoding.hpp"
#include "core/env.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <sstream>

namespace nubo::remote_runner {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kUnsupportedCli = "local runners support Claude, Codex, Cursor, OpenCode and omp jobs";
constexpr std::string_view kCheckpointedCli = "checkpointed runners support Claude and omp jobs only";
constexpr std::string_view kCursorHomes =
    "runners with a separate job user run Cursor jobs only when CURSOR_CONFIG_DIR and CURSOR_DATA_DIR point at "
    "folders the job group shares";
constexpr std::string_view kVaultOwnMac = "vault references are read only on their owner's own Mac.";
constexpr std::string_view kImageType = "unsupported runner image type";
constexpr std::string_view kImageData = "invalid image data";
constexpr std::string_view kImageSize = "runner image exceeds 10 MB";
constexpr std::string_view kFileData = "invalid file data";
constexpr std::string_view kFilesSize = "runner attachments exceed the size limit";
constexpr std::string_view kSetupScanOwnMac = "setup suggestions only run on their owner's own Mac";
constexpr std::string_view kSetupScanMissing = "setup suggestions are not available on this runner yet";
constexpr std::string_view kNoPublish = "this runner does not run publish or pull-request action jobs yet";
constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/webp", "image/png", "image/gif"};

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
    return std::ranges::find(set, value) != set.end();
}

bool quest_kind(std::string_view kind) { return one_of(kind, {"task", "review", "followup"}); }

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void log_executing(const runners::RunnerJob& job) {
    core::log::Fields fields{{"run_id", core::to_string(job.run_id)},
                             {"agent_id", core::to_string(job.agent_id)},
                             {"kind", job.kind}};
    if (one_of(job.kind, {"direct", "action", "aside", "quick", "turn"})) {
        core::log::debug(kLogTarget, "Executing runner job", fields);
    } else {
        fields.push_back({"cli", job.cli});
        core::log::info(kLogTarget, "Executing runner job", fields);
    }
}

Result<std::string> decoded(const std::string& base64, std::string_view what) {
    auto bytes = core::crypto::base64_decode(base64);
    if (!bytes) return fail(std::move(bytes.error()).add_context(std::string(what)));
    return std::string(bytes->begin(), bytes->end());
}

// The written images; their folder is made on the first.
Result<std::vector<fs::path>> write_images(const fs::path& root, const fs::path& folder,
                                           const std::vector<runners::RunnerImage>& images) {
    std::vector<fs::path> written;
    for (const auto& image : images) {
        if (std::ranges::find(kImageTypes, image.mime_type) == kImageTypes.end()) return fail(std::string(kImageType));
        auto name = NUBO_TRY(validated_file_name(image.name));
        auto bytes = NUBO_TRY(decoded(image.data_base64, kImageData));
        if (bytes.size() > kUploadLimit) return fail(std::string(kImageSize));
        written.push_back(
            NUBO_TRY(write_file_below(root, folder, core::to_string(image.id) + "-" + name, bytes, DirAccess::private_to_job)));
    }
    return written;
}

// The written files with their types. Each is saved under its upload id and a safe form of its
// name, so two attachments of one name both reach the agent.
Result<std::vector<std::pair<std::string, std::string>>> write_files(const fs::path& root, const fs::path& folder,
                                                                     const std::vector<runners::RunnerFile>& files) {
    std::vector<std::pair<std::string, std::string>> written;
    std::size_t total = 0;
    for (const auto& file : files) {
        auto name = NUBO_TRY(validated_file_name(file.name));
        auto bytes = NUBO_TRY(decoded(file.data_base64, kFileData));
        total += bytes.size();
        if (bytes.size() > kUploadLimit || total > kAttachmentsLimit) return fail(std::string(kFilesSize));
        auto saved = nubo::media::attachment_file_name(file.id, name, file.mime_type);
        auto path = NUBO_TRY(write_file_below(root, folder, saved, bytes, DirAccess::private_to_job));
        written.emplace_back(path.string(), file.mime_type);
    }
    return written;
}

// The skill files, each "<name>.md" in the session's private skills folder.
Result<std::vector<fs::path>> write_skills(const fs::path& root, const fs::path& folder,
                                           const std::vector<runners::RunnerSkill>& skills) {
    NUBO_TRY(secure_create_dir(root, folder, DirAccess::private_to_job));
    std::vector<fs::path> written;
    for (const auto& skill : skills) {
        auto name = NUBO_TRY(validated_file_name(skill.name));
        written.push_back(NUBO_TRY(write_file_below(root, folder, name + ".md", skill.body, DirAccess::private_to_job)));
    }
    return written;
}

bool has_rules(const runners::RunnerJob& job) {
    return job.command_rules && (!job.command_rules->allow.empty() || !job.command_rules->deny.empty());
}

// The job's own variables, checked, with what the run needs of the runner added.
Result<cli::EnvMap> child_environment(const runners::RunnerJob& job, const cli::EnvMap& granted, bool room_answer,
                                      bool checkpointing, const cli::EnvMap& provided) {
    auto env = NUBO_TRY(filtered_environment(granted, checkpointing));
    if (has_rules(job) && !job.lean && one_of(job.cli, {"opencode", "claude"}))
        env["NUBO_COMMAND_RULES"] = core::json::to_text(*job.command_rules);
    if (!job.lean && !job.approved_actions.empty()) env["NUBO_APPROVED_ACTIONS"] = nlohmann::json(job.approved_actions).dump();
    for (const auto& [name, value] : provided) env.emplace(name, value);
    if (room_answer) env["NUBO_ROOM_ANSWER"] = "1";
    if (!core::env::get("COMPOSE_PROJECT_NAME") && !env.contains("COMPOSE_PROJECT_NAME"))
        env["COMPOSE_PROJECT_NAME"] = workspaces::compose_project_name(job.workspace.key);
    return env;
}

// The tool servers the back-end gets as {"mcpServers": ...}, each for this job alone; none for an
// aside without the world's tools.
Result<std::optional<std::string>> tool_server_config(const runners::RunnerJob& job, const fs::path& root) {
    if (job.kind == "aside" && !job.world_tools) return std::optional<std::string>{};
    auto servers = NUBO_TRY(runner_mcp_servers(job, root));
    for (auto& [name, definition] : servers.items())
        if (definition.is_object()) definition.erase("shared");
    return nlohmann::json{{"mcpServers", servers}}.dump();
}

bool compact_first(const runners::RunnerJob& job) {
    return job.compact_first && job.resume && !job.fork && job.cli_session_id && !job.rewind_to;
}

// Whether the runner's checkpoints can reach the state this back-end keeps.
bool checkpointable(const RunnerStorage& storage, std::string_view backend) {
    if (backend == "omp" || backend == "claude") return true;
    if (backend == "codex") return storage.has_codex();
    if (backend == "cursor") return storage.has_cursor();
    return false;
}

std::vector<std::string> summary_log_args(const std::string& base) {
    return {"log", "--oneline", "-n", "10", "origin/" + base + "..HEAD"};
}
std::vector<std::string> summary_diff_args() { return {"diff", "--no-ext-diff", "--no-textconv", "--stat", "HEAD"}; }

// Runs the event forwarder; the channel's sender it holds closes when the forwarder ends.
core::Task<void> forward(redaction::Redactor redactor, outbox::Lane lane, cli::EventChannel::Receiver events,
                         std::shared_ptr<SessionSlot> session, cli::SpawnSink sink, bool tool_timing,
                         [[maybe_unused]] core::Channel<int>::Sender alive) {
    co_await drain_events(std::move(redactor), std::move(lane), std::move(events), std::move(session), std::move(sink),
                          tool_timing);
}

}  // namespace

std::string work_summary(std::string_view base, std::string_view log, std::string_view diff_stat) {
    std::vector<std::string> parts;
    auto trimmed = core::text::trim(log);
    if (!trimmed.empty()) parts.push_back("Commits ahead of origin/" + std::string(base) + ":\n" + std::string(trimmed));
    std::string changes;
    std::istringstream lines{std::string(diff_stat)};
    for (std::string line; std::getline(lines, line);) {
        if (core::text::trim(line).empty()) continue;
        changes += (changes.empty() ? "" : "\n") + line;
    }
    if (!changes.empty()) parts.push_back("Uncommitted changes:\n" + changes);
    if (parts.empty()) return "No commits or changes yet.";
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "\n\n") + part;
    return out;
}

core::Task<Result<runners::RunnerCompletion>> execute_job_inner(WorkInputs in) {
    const auto& job = *in.job;
    auto started = Clock::now();
    auto started_wall = std::chrono::system_clock::now();
    log_executing(job);
    if (job.kind == "publish" || job.kind == "action") co_return fail(std::string(kNoPublish));

    const bool own_mac = !in.storage;
    const bool room_answer = job.room_answer || runner_server::room_answer_workspace_key(job.workspace.key);

    Result<fs::path> prepared = fs::path();
    if (job.kind == "direct") prepared = co_await core::blocking([&] { return shared_folder(in.root, job.workspace.key); });
    else prepared = co_await workspaces::prepare_workspace(in.context, in.root, job.workspace);
    if (!prepared) co_return fail(std::move(prepared.error()));
    const fs::path workspace = *prepared;
    if (quest_kind(job.kind) && job.workspace.repo)
        co_await build_cache::seed_quest(in.context, in.root, *job.workspace.repo, job.agent_id, workspace);

    if (!backends::is_agent_cli(job.cli)) co_return fail(std::string(kUnsupportedCli));
    if (in.storage && job.cli != "claude" && job.cli != "omp") co_return fail(std::string(kCheckpointedCli));
    if (job.cli == "cursor" && cli::job_user(in.context) && !cli::cursor_homes_set()) co_return fail(std::string(kCursorHomes));

    cli::EnvMap env = job.environment;
    std::vector<std::string> vault_values;
    if (!job.vault_refs.empty()) {
        if (in.storage) co_return fail(vault_refs::failure(job.vault_refs.begin()->first, kVaultOwnMac));
        vault_refs::Resolver resolver(vault_refs::find_op());
        auto values = co_await vault_refs::read_all(resolver, job.vault_refs);
        if (!values) co_return fail(std::move(values.error()));
        for (auto& [name, value] : *values) {
            vault_values.push_back(value);
            env[name] = std::move(value);
        }
    }

    std::vector<fs::path> skill_files;
    if (!room_answer) {
        fs::path folder = fs::path("skills") / core::to_string(job.session_id);
        auto written = co_await core::blocking([&] { return write_skills(in.root, folder, job.skills); });
        if (!written) co_return fail(std::move(written.error()));
        skill_files = std::move(*written);
    }

    fs::path uploads = fs::path("uploads") / core::to_string(job.run_id);
    std::vector<fs::path> image_files;
    if (!job.images.empty()) {
        auto written = co_await core::blocking([&] { return write_images(in.root, uploads, job.images); });
        if (!written) co_return fail(std::move(written.error()));
        image_files = std::move(*written);
    }
    std::optional<std::string> attached_note;
    if (!job.files.empty()) {
        auto written = co_await core::blocking([&] { return write_files(in.root, uploads, job.files); });
        if (!written) co_return fail(std::move(written.error()));
        attached_note = nubo::media::attached_files_note(*written);
    }

    auto sent = job.context_sent;
    std::optional<fs::path> memory;
    if (in.storage && !room_answer) memory = in.storage->memory_dir();
    auto prompt = prompt_with_skills(job.prompt, skill_files, memory, sent);
    if (attached_note) prompt += "\n\n" + *attached_note;
    if (job.setup_scan) {
        if (job.kind != "aside" || !own_mac) co_return fail(std::string(kSetupScanOwnMac));
        co_return fail(std::string(kSetupScanMissing));
    }

    const auto provided = provided_environment();
    auto child_env = child_environment(job, env, room_answer, static_cast<bool>(in.storage), provided);
    if (!child_env) co_return fail(std::move(child_env.error()));
    env = std::move(*child_env);
    // Local omp models are not looked for yet, so a granted credential file is always checked.
    auto vertex_file = vertex_adc_file(job, env, own_mac, room_answer, false);
    if (!vertex_file) co_return fail(std::move(vertex_file.error()));
    std::vector<fs::path> lease_folders{workspace};
    if ((job.kind == "task" || job.kind == "followup") && own_mac) {
        auto media_folder = co_await core::blocking([&]() -> Result<fs::path> {
            auto made = NUBO_TRY(secure_create_dir(in.root, fs::path("media") / core::to_string(job.agent_id),
                                                   DirAccess::private_to_job));
            media::prune(made);
            return made;
        });
        if (!media_folder) co_return fail(std::move(media_folder.error()));
        lease_folders.push_back(std::move(*media_folder));
    }
    auto mcp_config = tool_server_config(job, in.root);
    if (!mcp_config) co_return fail(std::move(mcp_config.error()));
    // Open before the back-end starts, so its first tool call already finds the job.
    std::optional<OpenMcpLease> tool_lease;
    if (exposes_world_tools(job.kind, job.world_tools))
        tool_lease.emplace(job, in.context.spawn_sink, std::move(lease_folders), mcp::Delivery::full);

    auto secrets = redaction_values(job);
    for (const auto& [name, value] : provided) secrets.push_back(value);
    secrets.insert(secrets.end(), vault_values.begin(), vault_values.end());
    redaction::Redactor redactor(secrets);

    auto [events_tx, events_rx] = cli::EventChannel::make();
    auto [alive_tx, alive_rx] = core::Channel<int>::make();
    core::spawn(co_await core::asio::this_coro::executor,
                forward(redactor, in.lane, std::move(events_rx), in.shared->session, in.context.spawn_sink,
                        job.tool_timing, std::move(alive_tx)),
                "runner job events");

    cli::CliOptions options;
    options.images = image_files;
    if (job.kind == "turn" && job.lean) options.extra_dirs = skill_files;
    else if (*vertex_file) options.extra_dirs = {**vertex_file};
    options.mcp_config = std::move(*mcp_config);
    options.omp_models = job.omp_models;
    options.workspace = workspace;
    options.prompt = std::move(prompt);
    options.model = job.model;
    options.system_prompt = job.system_prompt;
    options.effort = job.effort;
    options.rewind_to = job.rewind_to;
    options.max_turns = job.max_turns;
    options.resume = job.resume;
    options.fork = job.fork;
    options.lean = job.lean;
    options.fast = job.fast;
    options.session_id = job.cli_session_id;
    options.events = std::move(events_tx);
    options.extra_env = std::move(env);
    options.base_env = job.provider_keys;
    if (in.steer) options.steer = cli::SteerSlot(std::move(*in.steer));
    options.sensitive = job.kind != "aside";
    options.approval = cli::parse_approval(job.approval);
    options.job = in.context;

    in.shared->launched.store(true);
    {
        std::lock_guard g(in.times->mutex);
        in.times->prepare_ms = ms_since(started);
    }
    auto run_started = Clock::now();
    auto ran = co_await cli::run_compacting(std::move(options), job.cli, compact_first(job), in.dispatcher);
    // Every event of the run is queued before the outcome: the forwarder ends once the run has let
    // go of its sender.
    co_await alive_rx.recv();
    {
        std::lock_guard g(in.times->mutex);
        in.times->run_ms = ms_since(run_started);
    }
    if (in.storage) {
        auto checkpoint_started = Clock::now();
        std::optional<std::string> session;
        if (checkpointable(*in.storage, job.cli)) session = in.shared->session->get();
        auto saved = co_await in.storage->checkpoint(session, job.live_sessions, started_wall);
        if (!saved) co_return fail(std::move(saved.error()));
        std::lock_guard g(in.times->mutex);
        in.times->checkpoint_ms = ms_since(checkpoint_started);
    }
    in.shared->checkpoint_done.store(true);
    if (!ran) co_return fail(redactor.redact(ran.error().what()));

    runners::RunnerCompletion outcome;
    outcome.output = redactor.redact(ran->output);
    outcome.session_id = ran->session_id;
    outcome.checkpoint = ran->last_message_id;
    outcome.cost_usd = ran->cost_usd;
    outcome.usage = runners::RunnerUsage{ran->usage.input_tokens, ran->usage.cached_input_tokens,
                                         ran->usage.output_tokens, ran->usage.context_tokens};
    outcome.exit_code = ran->exit_code;
    outcome.context_sent = std::move(sent);
    bool reported = prompts::parse_report(outcome.output).has_value();
    if ((job.kind == "task" || job.kind == "followup") && job.workspace.repo && job.workspace.base_branch && !reported) {
        const auto& base = *job.workspace.base_branch;
        // A summary is a courtesy: what git cannot tell stays out of it.
        auto log = (co_await workspaces::git_output(in.context, workspace, summary_log_args(base))).value_or("");
        auto diff = (co_await workspaces::git_output(in.context, workspace, summary_diff_args())).value_or("");
        outcome.work_summary = redactor.redact(work_summary(base, log, diff));
    }
    co_return outcome;
}

}  // namespace nubo::remote_runner
