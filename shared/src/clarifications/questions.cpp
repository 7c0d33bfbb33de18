#include "shared/src/clarifications/questions.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/rooms/room_sql.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/todos/todo_store.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

#include <chrono>

namespace nubo::clarifications {

namespace {

using Json = nlohmann::json;
using quests::Outcome;

constexpr std::string_view kLogTarget = "nubo::clarifications";
constexpr std::size_t kAnswerChars = 4000;
constexpr std::size_t kEventAnswerChars = 400;
constexpr std::size_t kNoteQuestionChars = 200;
constexpr std::size_t kTodoChars = 480;

const std::string& room_questions_sql() {
    static const std::string sql = R"sql(
SELECT q.id, q.body, q.meta#>>'{question,about}' AS about, q.meta#>>'{question,assumption}' AS assumption,
       q.decision_status, q.asked_by_session, q.author_agent_id AS asked_by_agent, q.routes_to, q.answered_by,
       ans.body AS answer, ans.id AS answer_id, ans.meta->'refs' AS refs, q.created_at, ans.created_at AS answered_at,
       q.meta#>'{question,metrics}' AS metrics, q.meta->>'task_id' AS task_id, q.meta#>>'{question,part_id}' AS part_id
  FROM agent_messages q
  LEFT JOIN agent_tasks part ON part.id = world_uuid(q.meta#>>'{question,part_id}')
  LEFT JOIN agent_profiles part_lead ON part_lead.id = part.assigned_agent_id
  LEFT JOIN LATERAL (
    SELECT a.id, a.body, a.meta, a.created_at FROM agent_messages a
     WHERE a.agent_id = q.agent_id AND a.meta->>'answers_question' = q.id::text AND a.kind <> 'needs_you'
     ORDER BY a.created_at DESC LIMIT 1) ans ON TRUE
 WHERE q.kind = 'question' AND q.meta->>'task_id' = $1::text
   AND ($2::uuid IS NULL OR part.id IS NULL OR (part.org_id = $5 AND )sql" +
                                   rooms::task_access_sql("part", "part_lead", "$2", "$3", "$4") + R"sql())
   AND (NOT $6 OR q.decision_status IN ('open', 'passed_up'))
 ORDER BY q.created_at LIMIT 200)sql";
    return sql;
}

const std::string& decision_summary_sql() {
    static const std::string sql =
        "SELECT " + std::string(quests::kDecisionSummaryColumns) + "\n  FROM agent_messages q" +
        std::string(quests::kQuestionOriginJoins) +
        "\n  JOIN agent_tasks room ON room.id = $1"
        "\n  LEFT JOIN agent_profiles room_lead ON room_lead.id = room.assigned_agent_id"
        "\n  LEFT JOIN agent_tasks part ON part.id::text = " +
        rooms::room_origin_part_sql("q", "q", "source", "parent", "parent_lead") +
        "\n  LEFT JOIN agent_profiles part_lead ON part_lead.id = part.assigned_agent_id"
        "\n WHERE q.kind = 'question' AND " +
        rooms::canonical_room_sql("source", "parent", "parent_lead") + " = $1 AND " +
        quests::decision_scope_sql("$2", "$3", "$4", "$5");
    return sql;
}

constexpr std::string_view kOwnerQuestion =
    "SELECT q.agent_id, world_uuid(q.meta->>'task_id') AS task_id FROM agent_messages q"
    " JOIN agent_profiles a ON a.id = q.agent_id WHERE q.id = $1 AND q.kind = 'question' AND a.owner_user_id = $2";
constexpr std::string_view kQuestionQuest =
    "SELECT world_uuid(meta->>'task_id') AS task_id FROM agent_messages WHERE id = $1 AND kind = 'question'";

constexpr std::string_view kLockQuestion =
    "SELECT agent_id, decision_status, asked_by_session, meta, created_at, body, statement_timestamp() AS now"
    " FROM agent_messages WHERE id = $1 AND kind = 'question' FOR UPDATE";
constexpr std::string_view kQuestionAgent = "SELECT owner_user_id, name FROM agent_profiles WHERE id = $1";
constexpr std::string_view kEarlierAnswers =
    "SELECT id FROM agent_messages WHERE agent_id = $1 AND meta->>'answers_question' = $2::text"
    " AND kind IN ('decision', 'answer', 'assumed') AND NOT meta ? 'replaced_by'";
constexpr std::string_view kInsertAnswer = R"sql(
INSERT INTO agent_messages (agent_id, author_kind, author_user_id, author_agent_id, body, kind, meta, asked_by_session,
                            answered_by, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id)sql";
constexpr std::string_view kMarkReplaced =
    "UPDATE agent_messages SET meta = meta || jsonb_build_object('replaced_by', $2::text), edited_at = $3"
    " WHERE id = ANY($1)";
constexpr std::string_view kMarkSettled = R"sql(
UPDATE agent_messages
   SET decision_status = $2, answered_by = $3, edited_at = $4,
       meta = jsonb_set(jsonb_set(meta, '{question,helper_waiting}', 'false'::jsonb, true), '{question,metrics}', $5, true)
              || jsonb_build_object('decision_status', $2::text)
              || CASE WHEN $6 THEN '{"changed": true}'::jsonb ELSE '{}'::jsonb END
 WHERE id = $1)sql";
constexpr std::string_view kCloseCards = R"sql(
INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta, kind)
SELECT c.agent_id, 'user', $3, $4, jsonb_build_object('answers', c.id::text, 'hidden', true), 'chat'
  FROM agent_messages c
 WHERE c.agent_id = $1 AND c.kind = 'needs_you' AND c.meta->>'answers_question' = $2::text
   AND NOT EXISTS (SELECT 1 FROM agent_messages r WHERE r.agent_id = c.agent_id AND r.meta->>'answers' = c.id::text))sql";
constexpr std::string_view kQuestTitle = "SELECT title FROM agent_tasks WHERE id = $1";
constexpr std::string_view kMainSession =
    "SELECT id FROM agent_sessions WHERE agent_id = $1 AND role = 'main' AND status = 'active' LIMIT 1";
constexpr std::string_view kInsertCard = R"sql(
INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body, session_id, meta, kind, asked_by_session,
                            routes_to, created_at)
VALUES ($1, 'agent', $1, $2, $3, $4, 'needs_you', $5, $6, $7) RETURNING id)sql";
constexpr std::string_view kMarkPassedUp = R"sql(
UPDATE agent_messages
   SET decision_status = 'passed_up', routes_to = $2, edited_at = $3,
       meta = jsonb_set(jsonb_set(jsonb_set(meta, '{question,helper_waiting}', 'false'::jsonb, true),
                                  '{question,why}', to_jsonb($4::text), true), '{question,metrics}', $5, true)
              || '{"decision_status": "passed_up"}'::jsonb
 WHERE id = $1)sql";
constexpr std::string_view kQuestChanged = "SELECT world_quest_changed($1, 'decisions')";

constexpr std::string_view kReread = R"sql(
SELECT q.decision_status, q.answered_by, q.meta,
       (SELECT a.body FROM agent_messages a WHERE a.agent_id = q.agent_id AND a.meta->>'answers_question' = q.id::text
         ORDER BY a.created_at DESC LIMIT 1) AS answer
  FROM agent_messages q WHERE q.id = $1 AND q.kind = 'question')sql";
constexpr std::string_view kSessionBusy =
    "SELECT EXISTS (SELECT 1 FROM session_runs WHERE session_id = $1 AND kind IN ('task', 'followup')"
    " AND status IN ('queued', 'running'))";
constexpr std::string_view kQuestOpen =
    "SELECT EXISTS (SELECT 1 FROM agent_tasks WHERE id = $1 AND status NOT IN ('done', 'cancelled'))";

constexpr std::string_view kLockOwnedQuestion = R"sql(
SELECT q.body, q.decision_status, t.title, world_uuid(q.meta->>'task_id') AS task_id
  FROM agent_messages q JOIN agent_profiles a ON a.id = q.agent_id AND a.owner_user_id = $2
  LEFT JOIN agent_tasks t ON t.id = world_uuid(q.meta->>'task_id')
 WHERE q.id = $1 AND q.kind = 'question' FOR UPDATE OF q)sql";

std::optional<std::string> text_at(const Json& value, const Json::json_pointer& at) {
    if (!value.is_object() || !value.contains(at)) return std::nullopt;
    const auto& v = value.at(at);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

Json uuid_json(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

// What a settlement reads of the question's meta.
struct Snapshot {
    std::optional<Uuid> quest{};
    bool helper_waiting = false;
    bool room_chat = false;
    std::optional<Uuid> part{};
    std::string assumption{};
    std::optional<std::string> asker{};
};

Snapshot snapshot_of(const Json& meta, const std::optional<std::string>& status) {
    Snapshot s;
    if (auto quest = text_at(meta, "/task_id"_json_pointer)) s.quest = core::parse_uuid(*quest);
    if (status == "open" && meta.contains("/question/helper_waiting"_json_pointer))
        s.helper_waiting = meta.at("/question/helper_waiting"_json_pointer) == Json(true);
    if (meta.contains("/question/room_chat"_json_pointer))
        s.room_chat = meta.at("/question/room_chat"_json_pointer) == Json(true);
    if (auto part = text_at(meta, "/question/part_id"_json_pointer)) s.part = core::parse_uuid(*part);
    s.assumption = text_at(meta, "/question/assumption"_json_pointer).value_or("");
    s.asker = text_at(meta, "/question/asker"_json_pointer);
    return s;
}

std::string outcome_label(const quests::Settle& settle, bool changed) {
    switch (settle.outcome) {
    case Outcome::passed_up: return "passed_up";
    case Outcome::assumed: return "assumed";
    case Outcome::parked: return "parked";
    case Outcome::answered: break;
    }
    if (changed) return "changed_by_person";
    return settle.who.kind == "person" ? "answered_by_person" : "answered_by_agent";
}

// The answer row's kind and body.
std::pair<std::string, std::string> answer_row(const quests::Settle& settle, const Snapshot& snap,
                                               const std::string& answer) {
    switch (settle.outcome) {
    case Outcome::assumed:
        if (!snap.assumption.empty()) return {"assumed", fmt::format("Went on with: {} ({}).", snap.assumption, answer)};
        return {"assumed", fmt::format("Went on with a stated assumption: {}.", answer)};
    case Outcome::parked:
        return {"decision", std::string(core::text::trim(fmt::format("Parked as a to-do. {}", answer)))};
    default: return {snap.room_chat ? "answer" : "decision", answer};
    }
}

Result<Uuid> write_answer(core::db::Session& s, const Uuid& question, const quests::QuestionRow& row,
                          const quests::Settle& settle, const Snapshot& snap, const std::string& answer,
                          const std::vector<std::string>& refs, const Timestamp& now, bool changed,
                          const std::optional<Uuid>& owner, const Json& metrics) {
    auto [kind, body] = answer_row(settle, snap, answer);
    std::string author_kind = settle.who.kind == "agent" ? "agent" : settle.who.kind == "person" ? "user" : "system";
    std::optional<Uuid> author_user = settle.who.kind == "person" ? settle.who.id : std::nullopt;
    std::optional<Uuid> author_agent = settle.who.kind == "agent" ? settle.who.id : std::nullopt;
    std::vector<Uuid> earlier;
    if (changed)
        for (const auto& r : NUBO_TRY(s.query(kEarlierAnswers, row.agent_id, question))) earlier.push_back(r.get<Uuid>(0));
    Json meta = {
        {"task_id", uuid_json(snap.quest)},
        {"room_only", true},
        {"kind", kind},
        {"answers_question", core::to_string(question)},
        {"answers", core::to_string(question)},
        {"refs", refs},
        {"sources", refs},
        {"changes", earlier.empty() ? Json(nullptr) : Json(core::to_string(earlier.front()))},
    };
    auto id = NUBO_TRY(s.query_one(kInsertAnswer, row.agent_id, author_kind, author_user, author_agent, body, kind, meta,
                                   row.asked_by_session, settle.who.value(), now))
                  .get<Uuid>(0);
    if (!earlier.empty()) NUBO_TRY(s.exec(kMarkReplaced, earlier, core::to_string(id), now));
    NUBO_TRY(s.exec(kMarkSettled, question, std::string(quests::status_text(settle.outcome)), settle.who.value(), now,
                    metrics, changed));
    if (row.decision_status == "passed_up" && owner) NUBO_TRY(s.exec(kCloseCards, row.agent_id, question, *owner, body));
    return id;
}

Result<void> write_card(core::db::Session& s, const Uuid& question, const quests::QuestionRow& row,
                        const quests::Settle& settle, const Snapshot& snap, const std::string& answer,
                        const std::vector<std::string>& refs, const Timestamp& now, const std::string& agent_name,
                        const std::optional<Uuid>& owner, const Json& metrics) {
    std::string title = "a quest";
    if (snap.quest)
        if (auto t = NUBO_TRY(s.query_opt(kQuestTitle, *snap.quest))) title = t->get<std::string>(0);
    auto asker = snap.asker.value_or("A quest session");
    auto why = settle.why.value_or("other");
    std::optional<std::string> suggestion;
    if (settle.who.kind == "agent" && !answer.empty()) suggestion = answer;
    auto text = fmt::format("{} asks about \"{}\" ({}):\n\n{}", asker, title, why, row.body);
    if (suggestion) text += fmt::format("\n\n{} suggests: {}", agent_name, *suggestion);
    else if (!answer.empty()) text += "\n\n" + answer;
    if (!snap.assumption.empty()) text += "\n\nUntil you answer, it goes on with: " + snap.assumption;
    Json choices = suggestion ? Json::array({*suggestion}) : Json::array();
    Json route = {{"kind", "person"}, {"id", uuid_json(owner)}};

    auto main = NUBO_TRY(s.query_opt(kMainSession, row.agent_id));
    std::optional<Uuid> main_id = main ? std::optional<Uuid>(main->get<Uuid>(0)) : std::nullopt;
    Json meta = {
        {"kind", "ask"},
        {"choices", choices},
        {"suggestion", suggestion ? Json(*suggestion) : Json(nullptr)},
        {"why", why},
        {"task_id", uuid_json(snap.quest)},
        {"answers_question", core::to_string(question)},
        {"refs", refs},
        {"sources", refs},
        {"question_card",
         {{"task_id", uuid_json(snap.quest)},
          {"session_id", uuid_json(row.asked_by_session)},
          {"question_id", core::to_string(question)}}},
    };
    auto card = NUBO_TRY(s.query_one(kInsertCard, row.agent_id, text, main_id, meta, row.asked_by_session, route, now))
                    .get<Uuid>(0);

    auto created = events::NewEvent::make("message.created")
                       .with_payload({{"message_id", core::to_string(card)},
                                      {"author", agent_name},
                                      {"author_kind", "agent"},
                                      {"body", text},
                                      {"ask", true}});
    created.agent_id = row.agent_id;
    created.task_id = snap.quest;
    NUBO_TRY(events::emit_in(s, created, std::nullopt));
    auto attention = events::NewEvent::make("attention.requested")
                         .with_payload({{"text", text},
                                        {"agent", agent_name},
                                        {"message_id", core::to_string(card)},
                                        {"choices", choices},
                                        {"task_id", uuid_json(snap.quest)},
                                        {"question_id", core::to_string(question)},
                                        {"why", why}});
    attention.agent_id = row.agent_id;
    attention.task_id = snap.quest;
    attention.session_id = row.asked_by_session;
    NUBO_TRY(events::emit_in(s, attention, std::nullopt));
    NUBO_TRY(s.exec(kMarkPassedUp, question, route, now, why, metrics));
    return {};
}

quests::Settled settled_from(const Uuid& question, const SettledApply& apply, std::string status) {
    return quests::Settled{
        .question_id = question,
        .status = std::move(status),
        .answer = apply.answer,
        .by = apply.settle.who.value(),
        .why = apply.settle.why,
        .assumption = apply.assumption,
    };
}

// Tells a busy asking session, or one whose quest is open when a person answered, how its
// question was settled. Any failure here is dropped: the settlement stands.
// The note to the asking session, when it should hear of the settlement: it is busy, or its quest
// is open and a person decided.
struct NoteToAsker {
    runs::AgentSession session{};
    std::string note{};
    std::string from{};
};

Result<std::optional<NoteToAsker>> note_for_asker_in(core::db::Session& s, const quests::Settled& view,
                                                     const SettledApply& apply) {
    using Out = std::optional<NoteToAsker>;
    if (apply.helper_waiting || apply.settle.outcome == Outcome::passed_up || !apply.asking_session) return Out{};
    auto found = NUBO_TRY(runs::get_session_in(s, *apply.asking_session));
    if (!found || found->role != "task" || found->status == "archived") return Out{};
    bool busy = NUBO_TRY(s.query_one(kSessionBusy, found->id)).get<bool>(0);
    bool person = text_at(view.by, "/kind"_json_pointer) == "person";
    bool open = found->task_id && NUBO_TRY(s.query_one(kQuestOpen, *found->task_id)).get<bool>(0);
    if (!busy && !(open && person)) return Out{};
    auto label = apply.changed ? "a changed decision on your question" : "answer to your question";
    auto note = fmt::format("[{}: \"{}\"]\n{}", label, quests::clip(apply.body, kNoteQuestionChars), view.for_helper());
    auto from = text_at(view.by, "/name"_json_pointer).value_or("Nubo");
    return Out(NoteToAsker{std::move(*found), std::move(note), std::move(from)});
}

// The settled view, then the note to the asker, whose failure leaves the settlement standing.
core::Task<Result<quests::Settled>> finish_settle(const world::WorldStore& store, const Uuid& question,
                                                  SettledApply apply) {
    auto view = co_await store.transact(finish_settle_in, question, apply);
    if (!view) co_return view;
    auto note = co_await store.transact(note_for_asker_in, *view, std::move(apply));
    if (note && *note)
        (void)co_await conversations::start_followup(store, std::move((*note)->session), std::move((*note)->note),
                                                     std::move((*note)->from), false);
    co_return view;
}

}  // namespace

Result<std::vector<quests::QuestionView>> room_questions_as_in(core::db::Session& s, const Uuid& quest,
                                                               const std::optional<orgs::Viewer>& viewer,
                                                               bool waiting_only) {
    std::optional<Uuid> user = viewer ? std::optional<Uuid>(viewer->user_id) : std::nullopt;
    bool admin = viewer && viewer->role == orgs::Role::admin;
    bool writer = viewer && viewer->role >= orgs::Role::write;
    std::optional<Uuid> org = viewer ? viewer->org_id : std::nullopt;
    std::vector<quests::QuestionView> out;
    for (const auto& row : NUBO_TRY(s.query(room_questions_sql(), quest, user, admin, writer, org, waiting_only)))
        out.push_back(quests::QuestionView::from_row(row));
    return out;
}

Result<quests::DecisionSummary> decision_summary_as_in(core::db::Session& s, const Uuid& room,
                                                       const std::optional<orgs::Viewer>& viewer) {
    std::optional<Uuid> user = viewer ? std::optional<Uuid>(viewer->user_id) : std::nullopt;
    bool admin = viewer && viewer->role == orgs::Role::admin;
    bool writer = viewer && viewer->role >= orgs::Role::write;
    std::optional<Uuid> org = viewer ? viewer->org_id : std::nullopt;
    return quests::DecisionSummary::from_row(NUBO_TRY(s.query_one(decision_summary_sql(), room, user, admin, writer, org)));
}

Result<void> decisions_changed_in(core::db::Session& s, const std::optional<Uuid>& quest) {
    NUBO_TRY(s.exec(kQuestChanged, quest));
    return {};
}

Result<std::optional<OwnedQuestion>> owner_question_in(core::db::Session& s, const Uuid& question, const Uuid& person) {
    auto row = NUBO_TRY(s.query_opt(kOwnerQuestion, question, person));
    if (!row) return std::optional<OwnedQuestion>{};
    return OwnedQuestion{row->get<Uuid>("agent_id"), row->get_opt<Uuid>("task_id")};
}

Result<std::optional<std::optional<Uuid>>> question_quest_in(core::db::Session& s, const Uuid& question) {
    auto row = NUBO_TRY(s.query_opt(kQuestionQuest, question));
    if (!row) return std::optional<std::optional<Uuid>>{};
    return std::optional<std::optional<Uuid>>(row->get_opt<Uuid>("task_id"));
}

Result<std::optional<SettledApply>> settle_question_in(core::db::Session& s, const Uuid& question,
                                                       const quests::Settle& settle) {
    auto locked = NUBO_TRY(s.query_opt(kLockQuestion, question));
    if (!locked) return std::optional<SettledApply>{};
    auto row = quests::QuestionRow::from_row(*locked);
    auto now = locked->get<Timestamp>("now");
    bool changed = settle.change && settle.who.kind == "person" && settle.outcome == Outcome::answered;
    if (!changed && !quests::allowed_from(settle.outcome, row.decision_status)) return std::optional<SettledApply>{};

    auto snap = snapshot_of(row.meta, row.decision_status);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(core::now() - row.created_at).count();
    std::int64_t wait_ms = std::max<std::int64_t>(waited, 0);
    auto refs = quests::clean_refs(settle.refs);
    std::string agent_name = "your agent";
    std::optional<Uuid> owner;
    if (auto agent = NUBO_TRY(s.query_opt(kQuestionAgent, row.agent_id))) {
        agent_name = agent->get<std::string>("name");
        owner = agent->get_opt<Uuid>("owner_user_id");
    }
    auto label = outcome_label(settle, changed);
    Json metrics = {
        {"outcome", label},
        {"wait_ms", wait_ms},
        {"tokens", settle.usage ? settle.usage->tokens : 0},
        {"cost_usd", settle.usage ? settle.usage->cost_usd : 0.0},
        {"answer_run_id", settle.usage ? uuid_json(settle.usage->answer_run_id) : Json(nullptr)},
    };
    auto answer = quests::clip(settle.text, kAnswerChars);

    std::optional<Uuid> message;
    if (settle.outcome == Outcome::passed_up) {
        NUBO_TRY(write_card(s, question, row, settle, snap, answer, refs, now, agent_name, owner, metrics));
    } else {
        message = NUBO_TRY(write_answer(s, question, row, settle, snap, answer, refs, now, changed, owner, metrics));
    }

    auto status = std::string(quests::status_text(settle.outcome));
    Json answered = {
        {"task_id", uuid_json(snap.quest)},
        {"session_id", uuid_json(row.asked_by_session)},
        {"question_id", core::to_string(question)},
        {"status", status},
        {"by", settle.who.value()},
        {"wait_ms", wait_ms},
        {"quiet", true},
    };
    Json decision = {
        {"task_id", uuid_json(snap.quest)},
        {"question_id", core::to_string(question)},
        {"by", settle.who.value()},
        {"quiet", true},
        {"status", changed ? std::string("changed") : status},
    };
    if (snap.part) {
        answered["part_task_id"] = core::to_string(*snap.part);
        decision["part_task_id"] = core::to_string(*snap.part);
    }
    if (message) {
        answered["answer"] = quests::clip(answer, kEventAnswerChars);
        decision["message_id"] = core::to_string(*message);
        decision["refs"] = refs;
    }
    rooms::RoomReach reach;
    if (snap.quest) reach = NUBO_TRY(rooms::room_reach_in(s, *snap.quest));
    auto answered_event = events::NewEvent::make("session.answered").with_payload(std::move(answered));
    answered_event.agent_id = row.agent_id;
    answered_event.task_id = snap.quest;
    answered_event.session_id = row.asked_by_session;
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(answered_event)), std::nullopt));
    auto decision_event = events::NewEvent::make("room.decision").with_payload(std::move(decision));
    decision_event.agent_id = row.agent_id;
    decision_event.task_id = snap.quest;
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(decision_event)), std::nullopt));
    NUBO_TRY(decisions_changed_in(s, snap.quest));

    return SettledApply{
        .settle = settle,
        .body = row.body,
        .answer = answer,
        .assumption = snap.assumption,
        .outcome_label = label,
        .wait_ms = wait_ms,
        .helper_waiting = snap.helper_waiting,
        .asking_session = row.asked_by_session,
        .changed = changed,
    };
}

Result<quests::Settled> finish_settle_in(core::db::Session& s, const Uuid& question, const SettledApply& apply) {
    core::log::info(kLogTarget, "Quest question settled",
                    {{"question", core::to_string(question)},
                     {"outcome", apply.outcome_label},
                     {"wait_ms", std::to_string(apply.wait_ms)},
                     {"tokens", std::to_string(apply.settle.usage ? apply.settle.usage->tokens : 0)},
                     {"cost_usd", std::to_string(apply.settle.usage ? apply.settle.usage->cost_usd : 0.0)}});
    auto status = std::string(quests::status_text(apply.settle.outcome));
    auto view = settled_from(question, apply, status);
    if (apply.settle.outcome != Outcome::passed_up) {
        auto row = NUBO_TRY(s.query_opt(kReread, question));
        auto stored = row ? row->get_opt<std::string>("decision_status") : std::nullopt;
        if (stored && *stored != "open") {
            auto meta = row->get<Json>("meta");
            view.status = *stored;
            view.answer = row->get_opt<std::string>("answer").value_or("");
            view.by = row->get_opt<Json>("answered_by").value_or(Json(nullptr));
            view.why = text_at(meta, "/question/why"_json_pointer);
            view.assumption = text_at(meta, "/question/assumption"_json_pointer).value_or("");
        }
    }
    return view;
}

core::Task<Result<std::optional<quests::Settled>>> settle_question(const world::WorldStore& store, const Uuid& question,
                                                                   quests::Settle settle) {
    auto applied = co_await store.transact(settle_question_in, question, std::move(settle));
    if (!applied) co_return std::unexpected(std::move(applied).error());
    if (!*applied) co_return std::optional<quests::Settled>{};
    auto view = co_await finish_settle(store, question, std::move(**applied));
    if (!view) co_return std::unexpected(std::move(view).error());
    co_return std::optional<quests::Settled>(std::move(*view));
}

namespace {

Result<std::optional<std::pair<Uuid, SettledApply>>> park_in(core::db::Session& s, const Uuid& question,
                                                             const Uuid& person, const std::string& name) {
    using Out = std::optional<std::pair<Uuid, SettledApply>>;
    auto row = NUBO_TRY(s.query_opt(kLockOwnedQuestion, question, person));
    if (!row) return Out{};
    auto status = row->get_opt<std::string>("decision_status");
    if (status != "open" && status != "passed_up") return Out{};
    auto quest = row->get_opt<Uuid>("task_id");
    auto title = row->get_opt<std::string>("title").value_or("a quest");
    todos::NewTodo todo{
        .owner = person,
        .text = quests::clip(fmt::format("Answer for \"{}\": {}", title, row->get<std::string>("body")), kTodoChars),
        .priority = std::nullopt,
        .added_by_agent = std::nullopt,
        .added_by_user = person,
        .source = Json{{"kind", "quest_question"},
                       {"question_id", core::to_string(question)},
                       {"task_id", uuid_json(quest)}},
        .due_at = std::nullopt,
        .nudge_at = std::nullopt,
        .repeat_nudge = std::nullopt,
        .proposals = {},
    };
    auto added = NUBO_TRY(todos::add_todo_in(s, todo));
    auto ref = "todo:" + core::to_string(added.id);
    auto settle = quests::Settle::make(Outcome::parked, ref, quests::Who::person(person, name));
    settle.refs = {ref};
    auto applied = NUBO_TRY(settle_question_in(s, question, settle));
    // The question is locked and waits, so the settlement cannot come back empty.
    if (!applied) return fail("the question changed while it was parked");
    return Out(std::in_place, added.id, std::move(*applied));
}

}  // namespace

core::Task<Result<std::optional<Parked>>> park_question(const world::WorldStore& store, const Uuid& question,
                                                        const Uuid& person, std::string name) {
    auto parked = co_await store.transact(park_in, question, person, std::move(name));
    if (!parked) co_return std::unexpected(std::move(parked).error());
    if (!*parked) co_return std::optional<Parked>{};
    auto [todo, apply] = std::move(**parked);
    auto view = co_await finish_settle(store, question, std::move(apply));
    if (!view) co_return std::unexpected(std::move(view).error());
    co_return std::optional<Parked>(Parked{todo, std::move(*view)});
}

}  // namespace nubo::clarifications
