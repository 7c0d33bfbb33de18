// Building the job a device runs for a run it just claimed: what to run, where, with what, and the
// bookkeeping the device sends back. Most of it is reads, issued in two concurrent groups; the few
// writes are the context budget's, the fork's usage baseline and the instructions hash.
#include "agent/src/world/prompts/messages.hpp"
#include "agent/src/world/prompts/persona.hpp"
#include "agent/src/world/prompts/turn.hpp"
#include "agent/src/world/quests/pr_action_job.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"
#include "agent/src/world/runner_server/helpers.hpp"
#include "agent/src/world/runner_server/job_parts.hpp"
#include "agent/src/world/runner_server/workspace.hpp"

#include "core/crypto/encoding.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/approvals/approvals.hpp"
#include "shared/src/command_rules/records.hpp"
#include "shared/src/context/sent_context.hpp"
#include "shared/src/context_budget/prepare_request.hpp"
#include "shared/src/conversations/rewind.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/kit/mcp_servers.hpp"
#include "shared/src/kit/secrets.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/media/media.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/quests/prework_run.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/rules/world_rule.hpp"
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/runner_view.hpp"
#include "shared/src/runners/vertex.hpp"
#include "shared/src/runs/run_listing.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/setup_scan/scan_request.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace nubo::runner_server {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using core::db::Session;

constexpr std::string_view kTarget = "nubo_agent::runner_server";

// A device that has not beaten for 75 seconds counts as offline whatever its row says.
constexpr std::string_view kRunnerView = R"sql(
    SELECT id, name, platform,
           CASE WHEN status = 'online' AND last_seen_at < NOW() - INTERVAL '75 seconds' THEN 'offline'
                ELSE status END AS status,
           last_seen_at, owner_user_id, capabilities, created_at, shared, screen_access, app_control
      FROM world_runners WHERE id = $1 AND status <> 'revoked')sql";

constexpr std::string_view kForkSource = "SELECT cli_session_id FROM agent_sessions WHERE id = $1";

constexpr std::string_view kTurnItemOptions = R"sql(
    SELECT i.payload->'options' AS options FROM agent_inbox i JOIN runner_run_inbox l ON l.inbox_id = i.id
     WHERE l.run_id = $1 AND jsonb_typeof(i.payload->'options') = 'object'
     ORDER BY i.id DESC LIMIT 1)sql";
constexpr std::string_view kRunItems = R"sql(
    SELECT i.* FROM agent_inbox i JOIN runner_run_inbox l ON l.inbox_id = i.id WHERE l.run_id = $1 ORDER BY i.id)sql";
constexpr std::string_view kUrgentQuest =
    "SELECT EXISTS (SELECT 1 FROM agent_tasks WHERE id = ANY($1) AND pace = 'urgent')";
constexpr std::string_view kQuestPace = "SELECT pace FROM agent_tasks WHERE id = $1";

// The payloads whose attachments a run carries: its own inbox items and the person's answers to
// clarification cards of its quest, and, for a best-of attempt, the same of its pre-work session
// (only the finished clarification continuations among that session's items). Each once, at its
// nearest lineage.
constexpr std::string_view kAttachmentPayloads = R"sql(
    WITH r AS (
        SELECT r.id, r.agent_id, r.task_id, s.asked_by->>'best_of_prework_session_id' AS prework
          FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id WHERE r.id = $1),
    considered AS (
        SELECT r.id AS run_id, 0 AS lineage FROM r
        UNION ALL
        SELECT p.id, 1 FROM session_runs p, r
         WHERE r.prework IS NOT NULL AND p.session_id::text = r.prework
           AND p.task_id IS NOT DISTINCT FROM r.task_id AND p.agent_id = r.agent_id),
    items AS (
        SELECT DISTINCT ON (i.id) c.lineage, 0 AS source, i.id AS item_id, NULL::uuid AS message_id, i.payload AS body
          FROM considered c JOIN runner_run_inbox l ON l.run_id = c.run_id
          JOIN agent_inbox i ON i.id = l.inbox_id JOIN r ON i.agent_id = r.agent_id
         WHERE c.lineage = 0 OR (i.status = 'done' AND i.payload ? 'clarification_continuation')
         ORDER BY i.id, c.lineage),
    answers AS (
        SELECT DISTINCT ON (m.id) c.lineage, 1 AS source, NULL::bigint AS item_id, m.id AS message_id, m.meta AS body
          FROM considered c JOIN agent_messages m ON m.run_id = c.run_id JOIN r ON m.agent_id = r.agent_id
         WHERE m.author_kind = 'user' AND m.meta ? 'answers'
           AND EXISTS (
               SELECT 1 FROM agent_messages card
                WHERE card.agent_id = r.agent_id AND card.author_kind <> 'user' AND card.id::text = m.meta->>'answers'
                  AND card.meta->'clarification'->>'task_id' = r.task_id::text
                  AND EXISTS (SELECT 1 FROM agent_sessions cs
                               WHERE cs.id::text = card.meta->'clarification'->>'session_id'
                                 AND cs.agent_id = r.agent_id AND cs.task_id = r.task_id))
         ORDER BY m.id, c.lineage)
    SELECT body FROM (SELECT * FROM items UNION ALL SELECT * FROM answers) found
     ORDER BY lineage, source, item_id, message_id)sql";

// Uploads are read within the agent's organisation only: the ids come from texts people write, and
// an upload of another organisation must never travel in a job.
constexpr std::string_view kUploadSizes =
    "SELECT id, mime, size FROM world_uploads WHERE id = ANY($1) AND org_id IS NOT DISTINCT FROM $2";
constexpr std::string_view kUploadBytes =
    "SELECT id, mime, bytes FROM world_uploads WHERE id = ANY($1) AND org_id IS NOT DISTINCT FROM $2";

constexpr std::int64_t kMaxFileBytes = 10'485'760;
constexpr std::int64_t kMaxJobFileBytes = 25'165'824;

constexpr std::string_view kQuickParent = R"sql(
    SELECT p.id, p.cli_session_id FROM agent_sessions q JOIN agent_sessions p ON p.id = q.parent_session_id
     WHERE q.id = $1)sql";

// Only while the forking session has no conversation of its own and runs on the source's back-end.
constexpr std::string_view kCopyBaseline = R"sql(
    UPDATE agent_sessions t SET usage_baseline = src.usage_baseline, updated_at = NOW()
      FROM agent_sessions src
     WHERE t.id = $1 AND src.id = $2 AND t.cli_session_id IS NULL AND t.backend = src.backend)sql";

constexpr std::string_view kRulesHash = "UPDATE session_runs SET runner_rules_hash = $2 WHERE id = $1";

constexpr std::string_view kMetered = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM agent_profiles a LEFT JOIN orgs o ON o.id = a.org_id
         WHERE a.id = $1 AND (a.daily_budget_usd IS NOT NULL OR a.daily_token_budget IS NOT NULL
                              OR o.daily_budget_usd IS NOT NULL OR o.daily_token_budget IS NOT NULL)))sql";

constexpr std::string_view kOwnerMoved = "runner owner no longer owns this agent";
constexpr std::string_view kNotOwnDevice = "runs only go to their owner's own device";
constexpr std::string_view kRoomAnswerTooOld =
    "this device app is too old to answer safely in a quest room; update Nubo on that device, then ask again";
constexpr std::string_view kSetupScanElsewhere = "setup suggestions only run on their owner's own Mac";
constexpr std::string_view kBudgetUnchecked = "Could not check the context budget, sending the request as it is";

bool member_true(const std::optional<nlohmann::json>& object, const char* key) {
    if (!object || !object->is_object()) return false;
    auto it = object->find(key);
    return it != object->end() && it->is_boolean() && it->get<bool>();
}

bool capability(const runners::RunnerView& runner, const char* key) { return member_true(runner.capabilities, key); }

std::string disappeared(std::string_view what, const Uuid& id) {
    return std::string(what) + " " + core::to_string(id) + " disappeared";
}

Result<runners::RunnerView> runner_in(Session& s, const Uuid& runner) {
    auto row = NUBO_TRY(s.query_opt(kRunnerView, runner));
    if (!row) return std::unexpected(Error(disappeared("runner", runner)));
    return runners::RunnerView::from_row(*row);
}

Result<runs::AgentSession> session_in(Session& s, const Uuid& session) {
    auto found = NUBO_TRY(runs::get_session_in(s, session));
    if (!found) return std::unexpected(Error(disappeared("session", session)));
    return std::move(*found);
}

Result<agents::WorldAgent> agent_in(Session& s, const Uuid& agent) {
    auto found = NUBO_TRY(agents::get_agent_in(s, agent));
    if (!found) return std::unexpected(Error(disappeared("agent", agent)));
    return std::move(*found);
}

Result<std::optional<quests::AgentTask>> quest_in(Session& s, const std::optional<Uuid>& task) {
    if (!task) return std::optional<quests::AgentTask>{};
    return quests::get_task_in(s, *task);
}

Result<std::optional<std::string>> fork_source_in(Session& s, const std::optional<Uuid>& source) {
    if (!source) return std::optional<std::string>{};
    auto row = NUBO_TRY(s.query_opt(kForkSource, *source));
    if (!row) return std::optional<std::string>{};
    return row->get_opt<std::string>("cli_session_id");
}

Result<std::vector<runners::RunnerSkill>> job_skills_in(Session& s, const Uuid& agent) {
    auto skills = NUBO_TRY(kit::skills_for_in(s, agent));
    std::vector<runners::RunnerSkill> out;
    out.reserve(skills.size());
    for (auto& skill : skills) out.push_back({.name = std::move(skill.name), .body = std::move(skill.body)});
    return out;
}

struct Uploads {
    std::vector<runners::RunnerImage> images{};
    std::vector<runners::RunnerFile> files{};
    std::optional<std::string> note{};
};

std::optional<std::string_view> image_extension(std::string_view mime) {
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/webp") return "webp";
    if (mime == "image/png") return "png";
    if (mime == "image/gif") return "gif";
    return std::nullopt;
}

// The attachments of the run's lineage: at most 8 images and 8 files, each file at most 10 MiB and
// all of them at most 24 MiB; what did not fit is named in the note.
Result<Uploads> run_uploads_in(Session& s, const Uuid& run, const std::string& kind, const std::optional<Uuid>& org) {
    if (kind != "turn" && kind != "task" && kind != "followup") return Uploads{};
    std::vector<nlohmann::json> payloads;
    for (const auto& row : NUBO_TRY(s.query(kAttachmentPayloads, run)))
        payloads.push_back(row.get<nlohmann::json>("body"));
    auto attached = prompts::attached_ids(payloads);
    if (attached.images.empty() && attached.files.empty()) return Uploads{};

    struct Meta {
        std::string mime;
        std::int64_t size;
    };
    std::map<Uuid, Meta> metas;
    if (!attached.files.empty()) {
        std::vector<Uuid> ids;
        for (const auto& file : attached.files) ids.push_back(file.first);
        for (const auto& row : NUBO_TRY(s.query(kUploadSizes, ids, org)))
            metas[row.get<Uuid>("id")] = {row.get<std::string>("mime"), row.get<std::int32_t>("size")};
    }
    struct Kept {
        Uuid id;
        std::string name;
    };
    std::vector<Kept> kept;
    std::vector<std::string> too_large;
    std::int64_t total = 0;
    for (const auto& [id, declared] : attached.files) {
        auto meta = metas.find(id);
        if (meta == metas.end()) continue;
        auto name = media::attachment_file_name(id, declared, meta->second.mime);
        if (meta->second.size > kMaxFileBytes || total + meta->second.size > kMaxJobFileBytes) {
            too_large.push_back(std::move(name));
            continue;
        }
        total += meta->second.size;
        kept.push_back({id, std::move(name)});
    }

    std::vector<Uuid> wanted = attached.images;
    for (const auto& file : kept) wanted.push_back(file.id);
    std::map<Uuid, std::pair<std::string, std::string>> loaded;  // mime, Base64 of the bytes
    if (!wanted.empty()) {
        for (const auto& row : NUBO_TRY(s.query(kUploadBytes, wanted, org))) {
            auto bytes = row.get<std::vector<std::uint8_t>>("bytes");
            loaded[row.get<Uuid>("id")] = {row.get<std::string>("mime"),
                                           core::crypto::base64_encode(std::span<const std::uint8_t>(bytes))};
        }
    }
    Uploads out;
    for (const auto& id : attached.images) {
        auto found = loaded.find(id);
        if (found == loaded.end()) continue;
        auto extension = image_extension(found->second.first);
        if (!extension) continue;
        out.images.push_back({.id = id,
                              .name = core::to_string(id) + "." + std::string(*extension),
                              .mime_type = found->second.first,
                              .data_base64 = found->second.second});
    }
    for (auto& file : kept) {
        auto found = loaded.find(file.id);
        if (found == loaded.end()) continue;
        out.files.push_back({.id = file.id,
                             .name = std::move(file.name),
                             .mime_type = found->second.first,
                             .data_base64 = found->second.second});
    }
    out.note = media::attached_files_note({}, too_large);
    return out;
}

// The model options of the run by its kind: a turn's from its newest inbox item that has any
// (fast on claude when it answers an urgent quest), a quest run's from its quest, a quick chat's
// effort from its back-end.
Result<TurnOptions> turn_options_in(Session& s, const Uuid& run, const std::string& kind,
                                    const std::optional<Uuid>& task, const std::string& backend) {
    if (kind == "turn") {
        TurnOptions options;
        if (auto row = NUBO_TRY(s.query_opt(kTurnItemOptions, run)))
            options = TurnOptions::from_value(row->get<nlohmann::json>("options"));
        if (backend == "claude" && !options.fast) {
            std::vector<inbox::InboxItem> items;
            for (const auto& row : NUBO_TRY(s.query(kRunItems, run))) items.push_back(inbox::InboxItem::from_row(row));
            auto quests = quests::inbox_task_ids(items);
            if (!quests.empty()) options.fast = NUBO_TRY(s.query_scalar<bool>(kUrgentQuest, quests));
        }
        return options;
    }
    if ((kind == "task" || kind == "review" || kind == "followup") && task) {
        auto row = NUBO_TRY(s.query_opt(kQuestPace, *task));
        if (!row) return TurnOptions{};
        quests::QuestOptions quest;
        quest.pace = row->get<std::string>("pace");
        TurnOptions options;
        if (kind != "review") options.effort = quest.effort_for(backend);
        options.fast = backend == "claude" && quest.pace == "urgent";
        return options;
    }
    if (kind == "quick") {
        TurnOptions options;
        if (backend == "omp" || backend == "codex" || backend == "claude") options.effort = "medium";
        return options;
    }
    return TurnOptions{};
}

// The quick chat forks its parent's conversation when it has none of its own and kept its back-end.
Result<std::optional<std::pair<Uuid, std::string>>> quick_fork_in(Session& s, const Uuid& session) {
    auto row = NUBO_TRY(s.query_opt(kQuickParent, session));
    if (!row) return std::nullopt;
    auto cli = row->get_opt<std::string>("cli_session_id");
    if (!cli) return std::nullopt;
    return std::optional<std::pair<Uuid, std::string>>(std::pair{row->get<Uuid>("id"), std::move(*cli)});
}

Result<void> copy_baseline_in(Session& s, const Uuid& session, const Uuid& source) {
    NUBO_TRY(s.exec(kCopyBaseline, session, source));
    return {};
}

Result<void> rules_hash_in(Session& s, const Uuid& run, const std::string& hash) {
    NUBO_TRY(s.exec(kRulesHash, run, hash));
    return {};
}

Result<bool> metered_in(Session& s, const Uuid& agent) { return s.query_scalar<bool>(kMetered, agent); }

struct Rewinding {
    bool rewinds = false;
    std::optional<std::string> from{};
    std::optional<std::string> at{};
};

// Any stored rewind rewinds; only a usable one names the conversation and the point.
Rewinding rewind_of(const std::optional<nlohmann::json>& value) {
    auto stored = conversations::Rewind::from(value);
    if (auto* rewind = std::get_if<conversations::Rewind>(&stored))
        return {.rewinds = true, .from = rewind->cli_session, .at = rewind->at};
    return {.rewinds = std::get<conversations::Rewind::Stored>(stored) == conversations::Rewind::Stored::unusable};
}

struct KindLimits {
    bool lean;
    std::uint32_t max_turns;
};

KindLimits limits_of(std::string_view kind, bool toolless_aside) {
    if (kind == "turn") return {true, 8};
    if (kind == "aside") return {true, toolless_aside ? 3u : 8u};
    if (kind == "quick") return {false, 80};
    if (kind == "review") return {false, 60};
    if (kind == "action" || kind == "publish") return {true, 1};
    return {false, 200};
}

bool one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

prompts::Profile profile_of(const agents::WorldAgent& agent) {
    return prompts::Profile{.name = agent.name,
                            .cli = agent.cli,
                            .model = agent.model,
                            .tags = agent.tags,
                            .revoked_powers = agent.revoked_powers,
                            .system_prompt_addendum = agent.system_prompt_addendum,
                            .persona = agent.persona,
                            .reviewer = agent.reviewer,
                            .is_main = agent.is_main};
}

std::string vault_refusal(const std::string& name, bool mac) {
    if (!mac)
        return "Vault reference for " + name +
               " could not be read: vault references are read only on your own Mac, and this agent runs on a device "
               "that is not one. Move the agent to your Mac or store the value itself.";
    return "Vault reference for " + name +
           " could not be read: this Mac runs an older Nubo app that cannot read vault references. Update the Nubo "
           "app on it.";
}

}  // namespace

core::Task<Result<runners::RunnerJob>> RunnerCoordinator::build_job(runners::ClaimedRun claimed,
                                                                     std::string token) const {
    const auto& kind = claimed.kind;
    runners::RunnerJob job;
    std::string prompt = claimed.prompt;
    auto claimed_cli_session = claimed.cli_session_id;
    bool replaced = false;

    // 1. The context budget; a check that fails leaves the request as it is.
    auto prepared = co_await store_.transact(context_budget::prepare_request_in, claimed.run_id);
    if (!prepared) {
        core::log::warn(kTarget, kBudgetUnchecked,
                        {{"run", core::to_string(claimed.run_id)}, {"error", prepared.error().what()}});
    } else if (prepared->kind == context_budget::PreparedRequest::Kind::compact_first) {
        job.compact_first = true;
    } else if (prepared->kind == context_budget::PreparedRequest::Kind::replaced) {
        prompt = std::move(*prepared->prompt);
        claimed_cli_session.reset();
        replaced = true;
    }

    // 2. A quest run's pre-work step.
    if (kind == "task" || kind == "followup") {
        auto prework =
            co_await store_.transact(quests::prepare_single_prework_run_in, claimed.run_id, claimed.session_id);
        if (!prework) co_return std::unexpected(prework.error());
        if (*prework) prompt = with_step_text(std::move(prompt), prework_step_text(**prework));
    }

    // 3. The first group of loads.
    auto [session, agent, runner, quest, fork_source, skills, uploads, options, previous, live, key_version] =
        co_await (store_.transact(session_in, claimed.session_id) && store_.transact(agent_in, claimed.agent_id) &&
                  store_.transact(runner_in, claimed.runner_id) && store_.transact(quest_in, claimed.task_id) &&
                  store_.transact(fork_source_in, claimed.fork_from) &&
                  store_.transact(job_skills_in, claimed.agent_id) &&
                  store_.transact(
                      [](Session& s, const Uuid& run, const std::string& k, const Uuid& agent_id) -> Result<Uploads> {
                          auto org = NUBO_TRY(s.query_scalar<std::optional<Uuid>>(
                              "SELECT org_id FROM agent_profiles WHERE id = $1", agent_id));
                          return run_uploads_in(s, run, k, org);
                      },
                      claimed.run_id, kind, claimed.agent_id) &&
                  store_.transact(turn_options_in, claimed.run_id, kind, claimed.task_id, claimed.backend) &&
                  store_.transact(runs::previous_run_id_in, claimed.session_id, claimed.run_id) &&
                  store_.transact(runners::live_cli_sessions_in, claimed.runner_id) &&
                  store_.transact(kit::key_version_in, claimed.agent_id));
    for (const Error* failed :
         {session ? nullptr : &session.error(), agent ? nullptr : &agent.error(), runner ? nullptr : &runner.error(),
          quest ? nullptr : &quest.error(), fork_source ? nullptr : &fork_source.error(),
          skills ? nullptr : &skills.error(), uploads ? nullptr : &uploads.error(),
          options ? nullptr : &options.error(), previous ? nullptr : &previous.error(),
          live ? nullptr : &live.error(), key_version ? nullptr : &key_version.error()})
        if (failed) co_return std::unexpected(*failed);

    // 4. Owner, device and room answer.
    job.room_answer = member_true(session->asked_by, "room_chat");
    if (!agent->owner_user_id || *agent->owner_user_id != claimed.owner_user_id)
        co_return std::unexpected(Error(std::string(kOwnerMoved)));
    if (job.room_answer && !capability(*runner, "room_answer_isolation"))
        co_return std::unexpected(Error(std::string(kRoomAnswerTooOld)));
    if (job.room_answer) skills->clear();
    if (runner->owner_user_id != claimed.owner_user_id) co_return std::unexpected(Error(std::string(kNotOwnDevice)));

    // 5. What a scheduled pull-request action is to do, and whether its trigger still holds.
    if (kind == "action") {
        auto action = co_await store_.transact(quests::pr_action_job_in, claimed.run_id);
        if (!action) co_return std::unexpected(action.error());
        job.pr_action = std::move(*action);
    }

    // 6 and 7. The conversation a quick chat forks, and the usage baseline a fork inherits.
    std::optional<std::pair<Uuid, std::string>> quick_source;
    if (kind == "quick" && !claimed.fork_from && !claimed_cli_session && session->role == "quick" &&
        !session->cli_session_id && !member_true(session->asked_by, "switched") && session->parent_session_id) {
        auto found = co_await store_.transact(quick_fork_in, session->id);
        if (!found) co_return std::unexpected(found.error());
        quick_source = std::move(*found);
    }
    std::optional<Uuid> baseline_source;
    if (claimed.fork_from && *fork_source) baseline_source = claimed.fork_from;
    else if (quick_source) baseline_source = quick_source->first;
    if (baseline_source) {
        auto copied = co_await store_.transact(copy_baseline_in, session->id, *baseline_source);
        if (!copied) co_return std::unexpected(copied.error());
    }

    // 8. Where the job works.
    auto workspace = workspace_for(*session, *quest, kind, claimed.fork_from.has_value());
    if (!workspace) co_return std::unexpected(workspace.error());

    // 9 and 10. Which conversation the job resumes, forks or starts.
    auto rewind = kind == "turn" ? rewind_of(session->rewind) : Rewinding{};
    job.rewind_to = rewind.at;
    std::optional<std::string> conversation = rewind.from;
    if (!conversation) conversation = *fork_source ? *fork_source : std::optional<std::string>{};
    if (!conversation && quick_source) conversation = quick_source->second;
    if (!conversation) conversation = claimed_cli_session;
    job.fork = claimed.fork_from.has_value() || quick_source.has_value();
    job.resume = conversation.has_value();
    if (!conversation && claimed.backend == "claude") conversation = core::to_string(core::new_uuid());
    job.cli_session_id = std::move(conversation);
    const bool continuing = !job.fork && !rewind.rewinds && job.resume;

    // 11. A turn's instructions, sent again only when they changed in this conversation.
    std::optional<std::string> update;
    auto sent = context::SentContext::from_value(session->context_sent);
    if (!continuing) sent = context::SentContext{};
    if (kind == "turn" && prompt != kResetPrompt && prompt != kCompactPrompt) {
        auto persona = prompts::persona(profile_of(*agent), owner_);
        auto rules = co_await talk_rules_text(*agent);
        if (!rules) co_return std::unexpected(rules.error());
        update = prompts::instructions_update(sent, job.resume, persona, *rules);
        if (!update) {
            context::SentContext fresh;
            job.fresh_instructions = prompts::instructions_update(fresh, false, persona, *rules);
        }
        if (auto hash = sent.hash("instructions")) {
            auto stored = co_await store_.transact(rules_hash_in, claimed.run_id, *hash);
            if (!stored) co_return std::unexpected(stored.error());
        }
    }
    job.context_sent = std::move(sent);

    // 12. The second group of loads.
    const bool mac = runners::is_mac(*runner);
    auto [keys, omp, provider_keys, publish] =
        co_await (store_.transact(kit::keys_for_agent_in, claimed.agent_id) &&
                  store_.transact(resolved_omp_config_in, kind, claimed.backend, claimed.agent_id) &&
                  store_.transact(kit::provider_keys_for_agent_in, kind, mac, claimed.agent_id) &&
                  store_.transact(publish_payload_in, kind, *quest, *session));
    for (const Error* failed : {keys ? nullptr : &keys.error(), omp ? nullptr : &omp.error(),
                                provider_keys ? nullptr : &provider_keys.error(),
                                publish ? nullptr : &publish.error()})
        if (failed) co_return std::unexpected(*failed);

    // 13. Keys: only work that may need them gets them, and never those its tool servers hold.
    if (one_of(kind, {"direct", "followup", "task", "quick"}) || (kind == "turn" && claimed.backend == "omp")) {
        auto values = co_await store_.transact(kit::without_mcp_secrets_in, claimed.agent_id, keys->values);
        if (!values) co_return std::unexpected(values.error());
        auto refs = co_await store_.transact(kit::without_mcp_secrets_in, claimed.agent_id, keys->vault_refs);
        if (!refs) co_return std::unexpected(refs.error());
        if (!refs->empty()) {
            const auto& first = refs->begin()->first;
            if (!mac) co_return std::unexpected(Error(vault_refusal(first, false)));
            if (!capability(*runner, "vault_refs")) co_return std::unexpected(Error(vault_refusal(first, true)));
        }
        job.environment = std::move(*values);
        job.vault_refs = std::move(*refs);
    }

    // 14. Tool servers, from the grants as they were before the job's own keys were reduced.
    if (kind != "aside" && kind != "action") {
        auto servers = co_await mcp_servers(claimed.agent_id, keys->values, keys->vault_refs, kind == "review");
        if (!servers) co_return std::unexpected(servers.error());
        if (!servers->empty()) job.mcp_servers = std::move(*servers);
    }

    // 15. The system prompt by kind.
    if (kind == "turn") {
        job.system_prompt = prompts::persona(profile_of(*agent), owner_);
    } else if (kind == "direct") {
        auto rules = co_await work_rules(*agent);
        if (!rules) co_return std::unexpected(rules.error());
        job.system_prompt = direct_system(*agent, owner_, session->title, *rules);
    } else if (kind == "quick") {
        auto all = co_await store_.transact(rules::rules_for_in, agent->owner_user_id, agent->org_id);
        if (!all) co_return std::unexpected(all.error());
        std::vector<rules::WorldRule> talk;
        for (auto& rule : *all)
            if (rule.scope == "talk") talk.push_back(std::move(rule));
        auto work = co_await work_rules(*agent);
        if (!work) co_return std::unexpected(work.error());
        std::string joined = prompts::rules(talk, "talk", owner_);
        if (!work->empty()) joined += (joined.empty() ? "" : "\n\n") + *work;
        // The person who opened the quick chat, and whether it follows a thread of the main chat.
        const auto& asked = session->asked_by;
        auto asker = asked && asked->is_object() && asked->contains("name") && (*asked)["name"].is_string()
                         ? (*asked)["name"].get<std::string>()
                         : owner_;
        bool in_thread = asked && asked->is_object() && asked->contains("thread_root");
        job.system_prompt = prompts::quick_system(profile_of(*agent), asker, in_thread, joined);
    }

    // 16. A setup scan reads a Mac's local history: only an aside on the owner's capable Mac.
    job.setup_scan = setup_scan::requested(session->asked_by);
    if (job.setup_scan && !(kind == "aside" && mac && capability(*runner, "setup_scan")))
        co_return std::unexpected(Error(std::string(kSetupScanElsewhere)));

    // 17. Per-kind settings.
    const bool toolless = member_true(session->asked_by, "guest") || member_true(session->asked_by, "lean");
    auto limits = limits_of(kind, toolless);
    job.lean = limits.lean;
    job.max_turns = limits.max_turns;
    job.world_tools = kind == "aside" && !toolless;
    if (!replaced && !rewind.rewinds) job.previous_run_id = *previous;
    if (quests::is_best_of_prework(session->asked_by)) job.approval = "read_only";
    else if (kind == "aside") job.approval = "full";
    else job.approval = agent->approval_mode;

    // 18 and 19. Command rules and approved actions of work that runs commands.
    if (one_of(kind, {"direct", "review", "followup", "task", "quick"})) {
        auto policy = co_await store_.transact(command_rules::policy_in, claimed.owner_user_id, claimed.agent_id);
        if (!policy) co_return std::unexpected(policy.error());
        job.command_rules = std::move(*policy);
        if (!job.lean) {
            auto rules = co_await store_.transact(rules::rules_for_in, agent->owner_user_id, agent->org_id);
            if (!rules) co_return std::unexpected(rules.error());
            job.approved_actions = approvals::from_rules(*rules).approvals;
        }
    }

    // 20. A private omp agent on its own Mac may reach its Vertex project with the credentials file.
    auto omp_text = *omp ? std::optional<std::string_view>((*omp)->text) : std::nullopt;
    if (mac && agent->visibility == "private" && claimed.backend == "omp" && agent->cli == claimed.backend &&
        options->model.value_or(claimed.model) == agent->model && agent->runner_id == claimed.runner_id &&
        (kind == "task" || kind == "followup") && !job.room_answer) {
        const auto& env = job.environment;
        auto credentials = env.find("GOOGLE_APPLICATION_CREDENTIALS");
        if (credentials != env.end() && env.contains("GOOGLE_CLOUD_PROJECT") && env.contains("GOOGLE_CLOUD_LOCATION") &&
            runners::vertex_environment_is_configured(options->model.value_or(claimed.model), omp_text, env))
            job.vertex_adc_path = credentials->second;
    }

    // 21. The prompt: the instructions update, the prompt, the attachments note.
    std::string full;
    for (const std::optional<std::string>& part : {update, std::optional<std::string>(prompt), uploads->note}) {
        if (!part || part->empty()) continue;
        if (!full.empty()) full += "\n\n";
        full += *part;
    }

    // 22. Metered work counts against a daily budget.
    auto metered = co_await store_.transact(metered_in, claimed.agent_id);
    if (!metered) co_return std::unexpected(metered.error());

    job.lease_id = claimed.lease_id;
    job.run_id = claimed.run_id;
    job.session_id = claimed.session_id;
    job.agent_id = claimed.agent_id;
    job.runner_id = claimed.runner_id;
    job.kind = kind;
    job.cli = claimed.backend;
    job.model = options->model.value_or(claimed.model);
    job.prompt = std::move(full);
    job.workspace = std::move(*workspace);
    job.timeout_secs = static_cast<std::uint64_t>(std::max<std::int32_t>(claimed.timeout_secs, 1));
    job.effort = options->effort;
    job.fast = options->fast;
    job.mcp_token = std::move(token);
    job.skills = std::move(*skills);
    job.images = std::move(uploads->images);
    job.files = std::move(uploads->files);
    job.is_private = agent->visibility == "private";
    job.live_sessions = std::move(*live);
    job.owner_id = agent->owner_user_id;
    job.keys_version = std::move(*key_version);
    job.metered = *metered;
    job.task_id = claimed.task_id;
    job.provider_keys = std::move(*provider_keys);
    job.publish = std::move(*publish);
    if (*omp) {
        job.omp_models = std::move((*omp)->text);
        job.omp_secrets = std::move((*omp)->secrets);
    }
    job.tool_timing = true;
    co_return job;
}

}  // namespace nubo::runner_server
