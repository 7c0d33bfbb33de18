#include "shared/src/quests/options.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

namespace nubo::quests {

namespace {

constexpr std::string_view kLockOptions = R"sql(
    SELECT plan_first, attempts, attempt_variants, ci_feedback, pace, context, asking, crew_size, crew_variants
      FROM agent_tasks WHERE id = $1 FOR UPDATE
)sql";

constexpr std::string_view kReadOptions = R"sql(
    SELECT plan_first, attempts, attempt_variants, ci_feedback, pace, context, asking, crew_size, crew_variants
      FROM agent_tasks WHERE id = $1
)sql";

constexpr std::string_view kStoreOptions = R"sql(
    UPDATE agent_tasks SET
        plan_first = COALESCE($2, plan_first),
        attempts = COALESCE($3, attempts),
        attempt_variants = COALESCE($4, attempt_variants),
        ci_feedback = COALESCE($5, ci_feedback),
        pace = COALESCE($6, pace),
        context = COALESCE($7, context),
        asking = COALESCE($8, asking),
        crew_size = COALESCE($9, crew_size),
        crew_variants = COALESCE($10, crew_variants),
        updated_at = NOW()
     WHERE id = $1
)sql";

// Items held back until the quest's plan is decided; a best-of prework still pending keeps them.
constexpr std::string_view kReleasePlanWaits = R"sql(
    WITH released AS (
        UPDATE agent_inbox SET retry_at = NULL, error = NULL, payload = payload - 'clarification_waiting_for'
         WHERE status = 'pending'
           AND payload->'clarification_waiting_for'->>'task_id' = $1::text
           AND payload->'clarification_waiting_for'->>'prerequisite' = 'plan'
           AND NOT EXISTS (SELECT 1 FROM agent_sessions s
                            WHERE s.task_id = $1 AND s.status <> 'archived'
                              AND s.asked_by->>'best_of_prework' = 'pending')
        RETURNING agent_id)
    SELECT DISTINCT agent_id FROM released
)sql";

constexpr std::string_view kWakeAgent = R"sql(
    SELECT pg_notify('agent_inbox', id::text) FROM agent_profiles WHERE id = $1 AND paused_reason IS NULL
)sql";

}  // namespace

QuestOptions QuestOptions::from_row(const core::db::Row& row) {
    QuestOptions o;
    o.plan_first = row.get<bool>("plan_first");
    o.attempts = row.get<std::int16_t>("attempts");
    o.attempt_variants = row.get<nlohmann::json>("attempt_variants");
    o.ci_feedback = row.get<bool>("ci_feedback");
    o.pace = row.get<std::string>("pace");
    o.context = row.get_opt<std::string>("context");
    o.asking = row.get_if_selected<std::string>("asking");
    o.crew_size = row.get_if_selected<std::int16_t>("crew_size");
    o.crew_variants = row.get_if_selected<nlohmann::json>("crew_variants");
    return o;
}

void QuestOptions::write_json(core::json::ObjectWriter& w) const {
    w.field("plan_first", plan_first)
        .field("attempts", attempts)
        .field("attempt_variants", attempt_variants)
        .field("ci_feedback", ci_feedback)
        .field("pace", pace)
        .field("context", context)
        .field("asking", asking)
        .field("crew_size", crew_size)
        .field("crew_variants", crew_variants);
}

QuestOptions QuestOptions::read_json(core::json::Reader& r) {
    QuestOptions o;
    o.plan_first = r.required<bool>("plan_first");
    o.attempts = r.required<std::int16_t>("attempts");
    o.attempt_variants = r.required<nlohmann::json>("attempt_variants");
    o.ci_feedback = r.required<bool>("ci_feedback");
    o.pace = r.required<std::string>("pace");
    o.context = r.optional<std::string>("context");
    o.asking = r.optional<std::string>("asking");
    o.crew_size = r.optional<std::int16_t>("crew_size");
    o.crew_variants = r.optional<nlohmann::json>("crew_variants");
    if (o.crew_variants && o.crew_variants->is_null()) o.crew_variants.reset();
    return o;
}

std::optional<std::string> QuestOptions::effort_for(std::string_view backend) const {
    if (backend == "claude" && pace == "quick") return "medium";
    return std::nullopt;
}

std::optional<ReviewerChoice> QuestOptions::single_variant() const {
    if (attempts > 1) return std::nullopt;
    if (!attempt_variants.is_array() || attempt_variants.empty()) return std::nullopt;
    return ReviewerChoice::from_value(attempt_variants[0]);
}

std::optional<ReviewerChoice> QuestOptions::variant(std::int16_t n) const {
    if (!attempt_variants.is_array() || n < 1 || static_cast<std::size_t>(n) > attempt_variants.size())
        return std::nullopt;
    return ReviewerChoice::from_value(attempt_variants[static_cast<std::size_t>(n - 1)]);
}

std::string InvalidQuestOptions::debug() const { return fmt::format("InvalidQuestOptions(\"{}\")", message_); }

Result<std::expected<void, InvalidQuestOptions>> set_quest_options_in(core::db::Session& s, const Uuid& quest,
                                                                      const ValidChoice& choice) {
    using Outcome = std::expected<void, InvalidQuestOptions>;
    if (choice.is_empty()) return Outcome{};
    std::optional<nlohmann::json> variants;
    if (choice.attempt_variants) {
        variants = nlohmann::json::array();
        for (const auto& v : *choice.attempt_variants) variants->push_back(v.to_value());
    }
    auto row = NUBO_TRY(s.query_opt(kLockOptions, quest));
    if (!row) return fail("no such quest");
    auto stored = QuestOptions::from_row(*row);
    bool plan_first = choice.plan_first.value_or(stored.plan_first);
    auto attempts = choice.attempts.value_or(stored.attempts);
    const auto& pace = choice.pace ? *choice.pace : stored.pace;
    if (plan_first && attempts >= 2) return Outcome(std::unexpected(InvalidQuestOptions(kPlanOrAttempts)));
    if (pace == "quick" && (plan_first || attempts >= 2))
        return Outcome(std::unexpected(InvalidQuestOptions(kQuickAlone)));
    NUBO_TRY(s.exec(kStoreOptions, quest, choice.plan_first, choice.attempts, variants, choice.ci_feedback, choice.pace,
                    choice.context, choice.asking, choice.crew_size, choice.crew_variants));
    if (choice.plan_first == false) {
        auto released = NUBO_TRY(s.query(kReleasePlanWaits, quest));
        for (auto r : released) NUBO_TRY(s.query(kWakeAgent, r.get<Uuid>("agent_id")));
    }
    return Outcome{};
}

namespace {

Result<void> store_choice_in(core::db::Session& s, const Uuid& quest, const ValidChoice& choice) {
    auto outcome = NUBO_TRY(set_quest_options_in(s, quest, choice));
    if (!outcome) return fail(Error::refusal(outcome.error().message()));
    return {};
}

}  // namespace

Result<QuestOptions> quest_options_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kReadOptions, quest));
    return row ? QuestOptions::from_row(*row) : QuestOptions{};
}

core::Task<Result<void>> set_quest_options(const world::WorldStore& store, Uuid quest, ValidChoice choice) {
    if (choice.is_empty()) co_return Result<void>{};
    co_return co_await store.transact(store_choice_in, quest, choice);
}

}  // namespace nubo::quests
