#include "shared/src/practice/ready.hpp"

#include "core/db/session.hpp"
#include "shared/src/practice/strokes.hpp"
#include "shared/src/reports/report.hpp"
#include "shared/src/events/emit.hpp"

namespace nubo::practice {

using nlohmann::json;

namespace {

const std::string& attempt_sql() {
    static const std::string sql =
        "SELECT " + std::string(kAttemptColumns) + ", NULL::jsonb AS strokes FROM world_practice_attempts a WHERE a.id = $1";
    return sql;
}

const std::string& history_sql() {
    static const std::string sql = "SELECT " + std::string(kAttemptColumns) +
                                   ", NULL::jsonb AS strokes FROM world_practice_attempts a"
                                   " WHERE a.report_id = $1 AND a.n < $2 ORDER BY a.n DESC LIMIT $3";
    return sql;
}

constexpr std::string_view kUpload = "SELECT mime, name FROM world_uploads WHERE id = $1";
constexpr std::string_view kUserName = "SELECT name FROM users WHERE id = $1";

json id_or_null(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

}  // namespace

Result<Attempt> emit_ready_in(core::db::Session& s, const reports::Report& report, const Strokes& strokes,
                              const Uuid& attempt_id, const Uuid& coach_agent_id) {
    auto attempt = Attempt::from_row(NUBO_TRY(s.query_one(attempt_sql(), attempt_id)));

    json history = json::array();
    for (const auto& row : NUBO_TRY(s.query(history_sql(), report.id, attempt.n, kHistoryAttempts))) {
        auto earlier = Attempt::from_row(row);
        history.push_back({
            {"attempt_id", core::to_string(earlier.id)},
            {"n", earlier.n},
            {"status", earlier.status},
            {"check", earlier.check.value_or(json(nullptr))},
            {"created_at", core::to_rfc3339(earlier.created_at)},
            {"line", history_line(earlier)},
        });
    }

    json attachments = json::array();
    if (attempt.image_upload_id) {
        if (auto upload = NUBO_TRY(s.query_opt(kUpload, *attempt.image_upload_id))) {
            attachments.push_back({{"id", core::to_string(*attempt.image_upload_id)},
                                   {"mime", upload->get<std::string>("mime")},
                                   {"name", upload->get<std::string>("name")}});
        }
    }

    std::string author(kUnnamedAuthor);
    if (auto person = NUBO_TRY(s.query_opt(kUserName, attempt.user_id))) {
        if (auto name = person->get<std::optional<std::string>>("name")) author = *name;
    }

    auto event = events::NewEvent::make("practice.ready").with_payload({
        {"report_id", core::to_string(report.id)},
        {"org_id", id_or_null(report.org_id)},
        {"owner_user_id", core::to_string(report.owner_user_id)},
        {"title", report.title},
        {"subject", attempt.subject},
        {"attempt_id", core::to_string(attempt.id)},
        {"n", attempt.n},
        {"status", attempt.status},
        {"coach_agent_id", core::to_string(coach_agent_id)},
        {"image_upload_id", id_or_null(attempt.image_upload_id)},
        {"attachments", std::move(attachments)},
        {"stroke_count", strokes.strokes.size()},
        {"strokes_summary", stroke_summary(strokes)},
        {"note", attempt.note ? json(*attempt.note) : json(nullptr)},
        {"history", std::move(history)},
        {"author", author},
    });
    event.agent_id = coach_agent_id;
    event.task_id = report.task_id;
    event.actor_user_id = attempt.user_id;
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{coach_agent_id, "practice.ready"}));
    return attempt;
}

}  // namespace nubo::practice
