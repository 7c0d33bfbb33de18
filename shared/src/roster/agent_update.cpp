#include "shared/src/roster/agent_update.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/expertise/tags.hpp"
#include "shared/src/orgs/locks.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/quests/asking.hpp"

namespace nubo::roster {

namespace {

using Json = nlohmann::json;

constexpr double kMaxDailyDollars = 100'000;
constexpr double kMaxDailyTokens = 10'000'000'000.0;

// A parameter that is NULL keeps the column. The three JSON settings arrive as JSON null to clear
// and as their value to set.
constexpr std::string_view kUpdateSet = R"sql(
    UPDATE agent_profiles SET
        name = COALESCE($2, name), persona = COALESCE($3, persona), cli = COALESCE($4, cli),
        model = COALESCE($5, model), avatar_emoji = COALESCE($6, avatar_emoji), look = COALESCE($7, look),
        gear = COALESCE($8, gear), visibility = COALESCE($9, visibility), tags = COALESCE($10, tags),
        expertise = COALESCE($11, expertise), revoked_powers = COALESCE($12, revoked_powers),
        approval_mode = COALESCE($13, approval_mode),
        reviewer = CASE WHEN $14::jsonb IS NULL THEN reviewer
                        WHEN jsonb_typeof($14::jsonb) = 'null' THEN NULL ELSE $14::jsonb END,
        daily_budget_usd = CASE WHEN $15::jsonb IS NULL THEN daily_budget_usd
                                ELSE ($15::jsonb #>> '{}')::float8 END,
        daily_token_budget = CASE WHEN $16::jsonb IS NULL THEN daily_token_budget
                                  ELSE round(($16::jsonb #>> '{}')::float8)::int8 END,
        quest_context = COALESCE($17, quest_context), asking = COALESCE($18, asking),
        crew_variants = COALESCE($19, crew_variants), updated_at = NOW()
     WHERE id = $1
    RETURNING )sql";

constexpr std::string_view kOrgOf = "SELECT org_id FROM agent_profiles WHERE id = $1";

// Trimmed, or none when blank.
std::optional<std::string> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto t = core::text::trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// None keeps the column; JSON null clears it; a number sets it. Only numbers at or above `least`
// (or above 0 for dollars) set: anything else clears.
std::optional<Json> budget(const core::json::Field<Json>& field, bool dollars) {
    if (field.missing()) return std::nullopt;
    if (!field.has_value() || !field.value().is_number()) return Json(nullptr);
    auto v = field.value().get<double>();
    bool sets = dollars ? v > 0 : v >= 1;
    return sets ? field.value() : Json(nullptr);
}

bool within(const core::json::Field<Json>& field, double most) {
    if (!field.has_value()) return true;
    if (!field.value().is_number()) return false;
    auto v = field.value().get<double>();
    return v >= 0 && v <= most;
}

}  // namespace

AgentUpdate AgentUpdate::read_json(core::json::Reader& r) {
    AgentUpdate u;
    u.handle = r.optional<std::string>("handle");
    u.name = r.optional<std::string>("name");
    u.persona = r.optional<std::string>("persona");
    u.cli = r.optional<std::string>("cli");
    u.model = r.optional<std::string>("model");
    u.avatar_emoji = r.optional<std::string>("avatar_emoji");
    u.look = r.optional<Json>("look");
    u.gear = r.optional<Json>("gear");
    u.visibility = r.optional<std::string>("visibility");
    u.tags = r.optional<std::vector<std::string>>("tags");
    u.expertise = r.optional<std::string>("expertise");
    u.revoked_powers = r.optional<std::vector<std::string>>("revoked_powers");
    u.approval_mode = r.optional<std::string>("approval_mode");
    u.reviewer = r.field<Json>("reviewer");
    u.paused = r.optional<bool>("paused");
    u.archived = r.optional<bool>("archived");
    u.delete_after_days = r.field<Json>("delete_after_days");
    u.daily_budget_usd = r.field<Json>("daily_budget_usd");
    u.daily_token_budget = r.field<Json>("daily_token_budget");
    u.quest_context = r.optional<std::string>("quest_context");
    u.asking = r.optional<std::string>("asking");
    u.crew_variants = r.optional<std::vector<Json>>("crew_variants");
    return u;
}

bool AgentUpdate::budget_valid() const {
    return within(daily_budget_usd, kMaxDailyDollars) && within(daily_token_budget, kMaxDailyTokens);
}

Result<std::optional<agents::WorldAgent>> update_agent_in(core::db::Session& s, const Uuid& agent,
                                                         const AgentUpdate& u) {
    static const std::string sql = std::string(kUpdateSet) + std::string(agents::kAgentColumns);

    auto model = text(u.model);
    if (model && !backends::model_name_allowed(*model)) model.reset();
    auto visibility = text(u.visibility);
    std::optional<std::vector<std::string>> tags, powers;
    if (u.tags) tags = expertise::merge_tags({}, *u.tags);
    if (u.revoked_powers) powers = powers::normalize(*u.revoked_powers);
    std::optional<std::string> quest_context, asking;
    if (u.quest_context)
        if (auto level = context::parse_quest_context(*u.quest_context)) quest_context = context::text_of(*level);
    if (u.asking)
        if (auto mode = quests::parse_asking(*u.asking)) asking = quests::text_of(*mode);
    std::optional<Json> crew;
    if (u.crew_variants)
        if (auto cleaned = quests::clean_crew_variants(*u.crew_variants, std::nullopt)) crew = std::move(*cleaned);
    std::optional<Json> reviewer;
    if (!u.reviewer.missing()) reviewer = u.reviewer.has_value() ? u.reviewer.value() : Json(nullptr);

    if (visibility) {
        // A change of who sees the agent waits for a running membership change of its organisation.
        auto row = NUBO_TRY(s.query_opt(kOrgOf, agent));
        if (row) NUBO_TRY(orgs::lock_org_parent_in(s, row->get<Uuid>("org_id")));
    }
    auto row = NUBO_TRY(s.query_opt(sql, agent, text(u.name), text(u.persona), text(u.cli), model,
                                    text(u.avatar_emoji), u.look, u.gear, visibility, tags, text(u.expertise), powers,
                                    text(u.approval_mode), reviewer, budget(u.daily_budget_usd, true),
                                    budget(u.daily_token_budget, false), quest_context, asking, crew));
    if (!row) return std::optional<agents::WorldAgent>{};
    return agents::WorldAgent::from_row(*row);
}

}  // namespace nubo::roster
