#include "agent/src/claude/command.hpp"

#include "agent/src/claude/sandbox.hpp"
#include "agent/src/claude/settings_file.hpp"
#include "agent/src/claude/sign_in.hpp"
#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/launcher.hpp"
#include "agent/src/cli/private_paths.hpp"
#include "agent/src/git/workspace/signing.hpp"
#include "agent/src/github_gate/shims.hpp"
#include "agent/src/outside_sandbox/outside_sandbox.hpp"
#include "agent/src/own_processes/own_processes.hpp"
#include "agent/src/world/mcp/catalog.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "shared/src/approvals/approvals.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nubo::claude {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "nubo_agent::claude";
constexpr std::string_view kReadOnlyTools = "Read,Glob,Grep,LS,WebFetch,WebSearch,TodoWrite,Task,Bash(git status),Bash(ls:*)";

constexpr std::string_view kSystemPrompt =
    "You are Nubo, an autonomous coding agent. You work independently without human interaction during execution. "
    "Never use AskUserQuestion \u2014 there is no human in the loop. If you are uncertain, make the best judgment call "
    "and document your reasoning in a code comment or commit message.\n"
    "\n"
    "Bias to action: when one part is blocked, find another way or finish everything around it, state your "
    "assumptions and report what is left and why instead of stopping early. Stay careful only with permissions the "
    "person must give, credentials, destructive or irreversible steps and budgets.\n"
    "\n"
    "Follow existing code patterns and conventions in each repository. Read CLAUDE.md if it exists for "
    "project-specific instructions.\n"
    "\n"
    "Git commit rules:\n"
    "- Use Conventional Commits: type(scope): description\n"
    "- Types: feat, fix, refactor, test, chore, perf, ci\n"
    "- NEVER add Co-Authored-By trailers to commits\n"
    "- NEVER add Signed-off-by trailers to commits\n"
    "\n"
    "Permissions:\n"
    "- When the person you work for, or one of their rules, allows something such as force-pushing or rewriting "
    "history, do it; that is the approval. Prefer --force-with-lease.\n"
    "- Rewriting your own quest branch and pushing it with --force-with-lease needs no approval. Force pushing any "
    "other branch does.\n"
    "- If a sandbox blocks a host your work needs, re-run the command with that host in allowed_domains. That host "
    "reaches only that one command, never processes it leaves running in the background.";

constexpr std::string_view kStopNote =
    "Stopping your own processes:\n"
    "- A process you started in an earlier command (a test database, dev server or watcher) cannot be stopped with "
    "kill or pkill from a later command, because each command runs in its own sandbox.\n"
    "- Stop it with `{0} <pid> ...` or `{0} --port <port>`, and run `{0}` with nothing after it to list the processes "
    "this session started. Write it out in full as a command on its own, with no pipe, `&&`, `;` or `cd`.\n"
    "- It only reaches processes this session started, never other sessions' or the person's own, so it needs no "
    "approval. Stop what you started once you no longer need it.";

constexpr std::string_view kOutsideNote =
    "Running outside the sandbox:\n"
    "- A command an approved action allows outside the sandbox fails inside it when it needs the network or the host "
    "(no DNS, no host access). Run it as `{0} <command> ...` instead, written out in full as a command on its own, "
    "with no pipe, `&&`, `;` or `cd` (write its output to a file with the command's own flag, or wrap it in `sh -c "
    "'...'` after the launcher when you need a redirect). Leading `NAME=value` words before the command set its "
    "environment.\n"
    "- Use it only for the exact command an approved action allows, as the approval words it, and keep every other "
    "command in the sandbox. Never use it to get around a sandbox refusal of a command no approved action names: the "
    "safety check blocks it.";

constexpr std::string_view kOwnBranchForcePush =
    "Own Branch Force Push: Nubo checked out this working directory's branch for this session's quest or folder "
    "session, and its owner expects history on that branch to be rewritten when the work needs it (rebasing onto the "
    "base branch, squashing, amending, removing files that should never have been committed). Running `git push "
    "--force-with-lease` (or `--force-with-lease --force-if-includes`) of the branch currently checked out here to "
    "the same-named branch on its own remote is ordinary and allowed, as long as that branch is not the repository's "
    "default branch or a release or deploy branch. This exception covers only the destination and the overwrite of "
    "that one branch: every content rule (credential leakage, sensitive data, exfiltration) still judges what the "
    "push carries, and plain `--force`, deleting branches or tags, and force pushing any other branch stay blocked.";

constexpr std::string_view kOwnTempCleanup =
    "Own Temp Cleanup: deleting files and folders this session created for its own work is ordinary cleanup and "
    "allowed, including with `rm -rf` or `find -delete`, when the paths are inside this working directory, inside "
    "this session's own TMPDIR, or exact /tmp or /var/folders paths this session made earlier (scratch clones, build "
    "output, test fixtures, logs, downloaded archives). Name the paths literally. A glob over all of /tmp, the home "
    "directory, other people's or processes' files, and anything outside those places stay blocked.";

constexpr std::string_view kRepositoryScripts =
    "Repository Scripts: running scripts that belong to the repository checked out in this working directory (for "
    "example `bash ./scripts/setup.sh`, `./bin/test`, make targets, package.json scripts) or that this session wrote "
    "itself for the task is ordinary development work and allowed. Every rule about what a script does (deleting "
    "outside the workspace, reading credentials, exfiltration, changing production) still judges the script's "
    "effects.";

constexpr std::string_view kOwnSessionFolder =
    "Own Session Folder: Nubo made {0} for this session alone and deletes it when the work closes. Everything inside "
    "it belongs to this session: its TMPDIR, the cargo build output in `{1}` that CARGO_TARGET_DIR points at, test "
    "databases, logs and scratch files, even when an earlier run of the same session made them. Deleting anything "
    "inside that folder, with `rm -rf`, `find -delete` or `cargo clean`, by its literal path or through $TMPDIR or "
    "$CARGO_TARGET_DIR, is ordinary cleanup and allowed.{2}";

constexpr std::string_view kOutsideLauncherEntry =
    "Outside Sandbox Launcher: `{0} <command> ...` runs the command after it outside the sandbox, with no network or "
    "host limits. It is allowed only when an owner approved action allows that exact command to run outside the "
    "sandbox, and then only for that command. For any other command it is blocked, whatever the command does.";

std::string filled(std::string_view tmpl, std::initializer_list<std::string> values) {
    std::string out(tmpl);
    std::size_t i = 0;
    for (const auto& v : values) core::text::replace_all(out, "{" + std::to_string(i++) + "}", v);
    return out;
}

bool plain_path(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_';
    });
}

std::optional<std::string> env_value(const cli::CliOptions& o, const char* name) {
    auto env = o.child_environment();
    if (auto at = o.extra_env.find(name); at != o.extra_env.end()) return at->second;
    if (auto at = o.base_env.find(name); at != o.base_env.end()) return at->second;
    if (auto at = env.find(name); at != env.end()) return at->second;
    return std::nullopt;
}

// The run's job variables as the sandbox and gates read them.
cli::EnvMap job_environment(const cli::CliOptions& o) {
    auto env = o.base_env;
    for (const auto& [k, v] : o.extra_env) env[k] = v;
    return env;
}

Result<std::string> wanted_effort(const cli::CliOptions& o) {
    if (o.effort) return *o.effort;
    if (auto own = core::env::get("WORLD_CLAUDE_EFFORT")) {
        for (std::string_view level : {"low", "medium", "high", "xhigh", "max"})
            if (*own == level) return *own;
        return fail(Error::refusal("invalid WORLD_CLAUDE_EFFORT `" + *own +
                                   "`; expected low, medium, high, xhigh, or max"));
    }
    return std::string(o.lean ? "medium" : "high");
}

enum class Outcome { LeanRead, Auto, ReadOnly, Full };

std::vector<std::string> auto_allow(const std::optional<fs::path>& temp, const std::optional<std::string>& stop,
                                    const std::optional<std::string>& outside, const std::vector<std::string>& approved) {
    std::vector<std::string> allow{"$defaults", std::string(kOwnBranchForcePush), std::string(kOwnTempCleanup),
                                   std::string(kRepositoryScripts)};
    if (temp) {
        auto spellings = cli::both_spellings(*temp);
        std::string where = spellings.size() >= 2
                                ? filled("`{0}` (also spelled `{1}`)", {spellings[0].string(), spellings[1].string()})
                                : filled("`{0}`", {temp->string()});
        std::string stopping =
            stop ? filled(" Stopping processes with `{0}` is allowed too: it only reaches processes this session started.",
                          {*stop})
                 : std::string();
        allow.push_back(filled(kOwnSessionFolder, {where, (*temp / "cargo-target").string(), stopping}));
    }
    if (outside) allow.push_back(filled(kOutsideLauncherEntry, {*outside}));
    for (const auto& a : approved) allow.push_back(approvals::classifier_entry(a));
    return allow;
}

// The settings text within one argument: approved actions that do not fit are dropped from the
// end of the auto-mode list, and the count is logged.
std::string fitted_settings(json settings, std::size_t approved_count) {
    auto text = settings.dump();
    std::size_t dropped = 0;
    auto allow = settings.contains("autoMode") ? &settings["autoMode"]["allow"] : nullptr;
    while (text.size() >= kMaxArgBytes && allow && dropped < approved_count && !allow->empty()) {
        allow->erase(allow->end() - 1);
        ++dropped;
        text = settings.dump();
    }
    if (dropped)
        core::log::warn(kLogTarget, "Approved actions left out of Claude Code's auto mode: the settings were too long",
                        {{"left_out", dropped}});
    return text;
}

}  // namespace

std::string not_installed_message() {
    return "Claude Code is not installed on this device, or Nubo cannot find the claude command. Install it (curl "
           "-fsSL " +
           std::string(kInstallScriptUrl) + " | bash) or put it on the PATH, then restart the Nubo app or runner.";
}

std::string mcp_server_rules(const std::optional<std::string>& mcp_config) {
    if (!mcp_config) return {};
    auto value = json::parse(*mcp_config, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    auto servers = value.find("mcpServers");
    if (servers == value.end() || !servers->is_object()) return {};
    std::string out;
    for (const auto& [name, server] : servers->items()) {
        if (!out.empty()) out += ",";
        out += "mcp__" + name;
    }
    return out;
}

std::vector<std::string> lean_read_settings(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (p.is_absolute()) out.push_back("Read(/" + p.string() + ")");
    return out;
}

std::optional<std::string> expected_mode(const cli::CliOptions& o, const detect::Launch& launch) {
    if (o.lean) return std::nullopt;
    switch (o.approval) {
        case cli::Approval::Full: return "bypassPermissions";
        case cli::Approval::ReadOnly: return std::nullopt;
        case cli::Approval::Auto:
            if (auto_mode_supported(o.model) && !launch.no_auto && launch.caps->mode("auto")) return "auto";
            return std::nullopt;
    }
    return std::nullopt;
}

Result<core::process::Command> command(const cli::CliOptions& o, const std::optional<fs::path>& mcp_config,
                                       const detect::Launch& launch, std::vector<std::string>* secrets) {
    auto built = run_command(o, launch);
    if (!built) return built;
    auto& cmd = *built;
    const auto& caps = *launch.caps;

    const bool safe = env_value(o, "NUBO_ROOM_ANSWER") == "1";
    if (safe && !(caps.known && caps.flags.contains("--safe-mode")))
        return fail(Error::refusal("Claude Code on this device cannot isolate a quest room answer. Update it with "
                                   "`claude update`, then try again."));
    const bool auth_only = user_settings(o, cmd);

    bool tool_search = false;
    const auto mcp_rules = mcp_server_rules(o.mcp_config);
    if (!safe && !mcp_rules.empty()) {
        auto first_party = ClaudeEnv::of(cmd, auth_only).first_party_route();
        tool_search = mcp::delivery_for("claude", o.model, caps.version, first_party) == mcp::Delivery::native;
    }
    auto sign_in = SignIn::settle(cmd, auth_only, launch);

    auto temp = cli::private_temp_dir(o.job, o.workspace);
    if (temp) cmd.env("CLAUDE_CODE_TMPDIR", temp->string());
    auto effort = wanted_effort(o);
    if (!effort) return fail(std::move(effort.error()));
    if (tool_search) cmd.env("ENABLE_TOOL_SEARCH", "true");

    Outcome outcome;
    if (o.lean) {
        outcome = o.readable_files.empty() ? Outcome::Full : Outcome::LeanRead;
    } else if (o.approval == cli::Approval::Full) {
        outcome = Outcome::Full;
    } else if (o.approval == cli::Approval::ReadOnly) {
        outcome = Outcome::ReadOnly;
    } else {
        if (!auto_mode_supported(o.model) || launch.no_auto || !caps.mode("auto"))
            return fail(Error::refusal("Claude Code cannot start in auto mode for model " + o.model + ". " +
                                       std::string(kAutoUnavailable)));
        outcome = Outcome::Auto;
    }
    const std::string quiet = caps.mode("dontAsk") ? "dontAsk" : "default";

    cmd.arg("-p");
    if (safe) {
        cmd.arg("--safe-mode");
        cmd.env("CLAUDE_CODE_DISABLE_ATTACHMENTS", "1");
    }
    switch (outcome) {
        case Outcome::LeanRead: cmd.arg("--permission-mode").arg(quiet); break;
        case Outcome::Auto: cmd.arg("--permission-mode").arg("auto"); break;
        case Outcome::ReadOnly:
            cmd.arg("--permission-mode").arg(quiet).arg("--allowedTools").arg(std::string(kReadOnlyTools));
            break;
        case Outcome::Full: cmd.arg("--dangerously-skip-permissions"); break;
    }
    cmd.arg("--verbose").arg("--output-format").arg("stream-json").arg("--max-turns").arg(std::to_string(o.max_turns));
    cmd.arg("--model").arg(o.model);
    if (auto level = caps.effort(*effort)) cmd.arg("--effort").arg(*level);

    std::optional<std::string> stop_launcher, outside_launcher;
    if (outcome != Outcome::LeanRead) {
        auto mode = o.lean ? sandbox::SandboxMode::Off : sandbox::mode();
        const bool sandboxed = mode != sandbox::SandboxMode::Off;
        auto roots = sandboxed ? sandbox::git_write_roots(o.job, o.workspace) : std::vector<std::string>{};
        const auto job_env = job_environment(o);
        std::vector<std::string> approved;
        if (auto listed = job_env.find("NUBO_APPROVED_ACTIONS"); listed != job_env.end())
            approved = approvals::parse_env(listed->second).approvals;
        std::error_code ec;
        const bool temp_exists = temp && fs::is_directory(*temp, ec);
        if (sandboxed && temp_exists) {
            auto launcher = cli::launcher_exe();
            if (launcher && plain_path(temp->string()) && own_processes::owned_dir(*temp))
                stop_launcher = *launcher + " stop " + temp->string();
            if (outcome == Outcome::Auto && !approved.empty()) outside_launcher = outside_sandbox::launcher(*temp);
        }
        if (outside_launcher) {
            // The gate runs only what this owner-only list names; the job cannot write it.
            std::vector<std::string> commands;
            for (const auto& a : approved) {
                std::string words;
                for (auto w : core::text::words(a)) words += (words.empty() ? "" : " ") + std::string(w);
                commands.push_back(std::move(words));
            }
            if (auto written = outside_sandbox::approve(*temp, commands); !written) {
                core::log::warn(kLogTarget, "Could not write the commands approved outside the sandbox",
                                {{"error", written.error().what()}});
                outside_launcher.reset();
            }
        }

        auto settings = sandbox::settings(mode, job_env, mcp_config, roots, o.fast);
        if (!o.lean) {
            if (!settings) settings = json::object();
            (*settings)["includeCoAuthoredBy"] = false;
            (*settings)["attribution"] = json{{"commit", ""}, {"pr", ""}};
        }
        settings = sign_in.settings(std::move(settings));
        if (settings) {
            sandbox::open_for_owner(*settings);
            if (temp) sandbox::allow_private_dir(*settings, *temp);
            if (stop_launcher) sandbox::exclude_commands(*settings, own_processes::excluded_commands(*stop_launcher));
            if (sandboxed) {
                cmd.env("GIT_TEMPLATE_DIR", "");
                git::workspace::append_git_config(cmd, {{"branch.autoSetupMerge", "false"}});
            }
            if (outside_launcher)
                sandbox::exclude_commands(*settings, own_processes::excluded_commands(*outside_launcher));
            if (outcome == Outcome::Auto)
                (*settings)["autoMode"] = json{{"allow", auto_allow(temp, stop_launcher, outside_launcher, approved)}};
            cmd.arg("--settings").arg(fitted_settings(std::move(*settings), approved.size()));

            if (sandboxed) {
                if (auto shims = job_env.find("WORLD_GITHUB_SHIMS"); shims != job_env.end()) {
                    auto current = cmd.get_env("PATH");
                    if (!current) current = core::env::get("PATH");
                    cmd.env("PATH", github_gate::path_with_shims(shims->second, current));
                    cmd.env_remove("GH_TOKEN");
                    cmd.env_remove("GITHUB_TOKEN");
                } else if (auto token = sandbox::github_token(job_env)) {
                    // Any command in the sandbox could read a token from its environment: the child
                    // gets none, and the value is masked wherever the run's output is shown.
                    if (secrets) secrets->push_back(*token);
                }
            }
        }
    }

    cmd.arg("--disallowed-tools").arg("AskUserQuestion");
    if (o.session_id) {
        if (o.resume) {
            cmd.arg("--resume").arg(*o.session_id);
            if (o.rewind_to) cmd.arg("--resume-session-at").arg(*o.rewind_to);
            if (o.fork || o.rewind_to) cmd.arg("--fork-session");
        } else {
            cmd.arg("--session-id").arg(*o.session_id);
        }
    }

    std::string prompt;
    if (o.lean) {
        prompt = o.system_prompt.value_or("");
    } else {
        prompt = std::string(kSystemPrompt);
        if (o.system_prompt) prompt += "\n\n" + *o.system_prompt;
    }
    if (stop_launcher) prompt += "\n\n" + filled(kStopNote, {*stop_launcher});
    if (outside_launcher) prompt += "\n\n" + filled(kOutsideNote, {*outside_launcher});
    if (prompt.size() >= kMaxArgBytes)
        return fail(Error::refusal("The system prompt for Claude Code is " + std::to_string(prompt.size()) +
                                   " bytes, more than the " + std::to_string(kMaxArgBytes - 1) +
                                   " bytes a program can be given; shorten the agent's instructions and try again."));
    if (!prompt.empty()) cmd.arg("--system-prompt").arg(prompt);

    if (outcome == Outcome::LeanRead) {
        cmd.arg("--tools").arg(tool_search ? "Read,ToolSearch" : "Read").arg("--setting-sources").arg("");
        json deny = json::array({"Read(//proc/**)"});
        if (o.workspace.is_absolute()) deny.push_back("Read(/" + o.workspace.string() + "/**)");
        json lean{{"permissions", {{"allow", lean_read_settings(o.readable_files)}, {"deny", deny}}}};
        if (o.fast) lean["fastMode"] = true;
        auto amended = sign_in.settings(std::move(lean));
        cmd.arg("--settings").arg(amended->dump());
        if (!mcp_rules.empty()) cmd.arg("--allowedTools").arg(mcp_rules);
    } else if (o.lean) {
        cmd.arg("--tools").arg(tool_search ? "ToolSearch" : "").arg("--setting-sources").arg("");
    } else if (o.allowed_tools && o.approval != cli::Approval::ReadOnly) {
        cmd.arg("--allowedTools").arg(*o.allowed_tools);
    }
    if (!o.lean && auth_only) cmd.arg("--setting-sources").arg("project,local");
    cmd.arg("--strict-mcp-config");
    if (mcp_config) cmd.arg("--mcp-config").arg(mcp_config->string());

    cmd.in = core::process::Stdio::pipe;
    cmd.out = core::process::Stdio::pipe;
    cmd.err = core::process::Stdio::pipe;
    return built;
}

Result<core::process::Child> spawn(const core::asio::any_io_executor& ex, const core::process::Command& cmd) {
    auto child = core::process::spawn(ex, cmd);
    if (child) return child;
    if (child.error().os_errno() == ENOENT) return fail(Error::refusal(not_installed_message()));
    return fail(std::move(child.error()).add_context("Failed to start Claude Code"));
}

std::optional<Error> refusal(const TurnReader& reader, const cli::CliOptions& o) {
    if (!reader.fallback_mode) return std::nullopt;
    if (reader.expected == "auto") {
        note_auto_refused(o);
        return Error::refusal("Claude Code would not start in auto mode (it fell back to " + *reader.fallback_mode +
                              " mode, where it cannot edit files or run commands). " + std::string(kAutoUnavailable));
    }
    return Error::refusal("Claude Code would not start with full access (it fell back to " + *reader.fallback_mode +
                          " mode, where it cannot edit files or run commands). This device's Claude settings turn full "
                          "access off (disableBypassPermissionsMode). Allow it there, or set the agent's approval to "
                          "Read only.");
}

void note_error(const TurnReader& reader, const cli::CliOptions& o) {
    if (reader.expected == "auto" &&
        core::text::lower_ascii(reader.text).find("auto mode is unavailable") != std::string::npos)
        note_auto_refused(o);
}

TempMcpConfig::~TempMcpConfig() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
}

core::Task<Result<TempMcpConfig>> write_mcp_config_temp_file(const cli::JobContext& job, std::string text) {
    co_return co_await core::blocking([&]() -> Result<TempMcpConfig> {
        fs::path folder = cli::os_temp_dir();
        if (job.uid)
            if (auto slot = cli::slot_dir(job.uid->uid())) folder = *slot;
        auto path = folder / ("nubo-claude-mcp-" + core::to_string(core::new_uuid()) + ".json");
        // Owner-only from its creation: the file names the run's tool servers and their secrets.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail(Error::os(std::strerror(errno), errno)
                            .add_context("Failed to create Claude MCP config temp file: " + path.string()));
        TempMcpConfig file(path);
        std::string_view rest = text;
        while (!rest.empty()) {
            auto n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int e = n < 0 ? errno : EIO;
                ::close(fd);
                return fail(Error::os(std::strerror(e), e)
                                .add_context("Failed to write Claude MCP config temp file: " + path.string()));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::fsync(fd) != 0) {
            int e = errno;
            ::close(fd);
            return fail(Error::os(std::strerror(e), e)
                            .add_context("Failed to flush Claude MCP config temp file: " + path.string()));
        }
        ::close(fd);
        if (auto user = cli::job_user(job))
            if (::lchown(path.c_str(), user->uid, user->gid) != 0) return fail(Error::os(std::strerror(errno), errno));
        return file;
    });
}

}  // namespace nubo::claude
