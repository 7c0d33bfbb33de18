#include "shared/src/clarifications/main_answers.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/clarification_sources.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/messages/answering.hpp"
#include "shared/src/quotes/quotes.hpp"
#include "shared/src/replies/replies.hpp"

#include <string_view>
#include <vector>

namespace nubo::clarifications {

namespace {

using core::db::Session;
using nlohmann::json;

// Merged lists of an answer that carries its request's on keep this many items.
constexpr std::size_t kMergedListLimit = 16;

constexpr std::string_view kSiblingsNote = "Answered another clarification";

constexpr std::string_view kFirstRequest =
    "SELECT meta->'clarify_request' FROM agent_messages WHERE id = $1 AND agent_id = $2";

constexpr std::string_view kLockContextQuest =
    "SELECT TRUE FROM agent_tasks WHERE id = $1 AND status = 'done' AND assigned_agent_id = $2\n"
    "   AND org_id IS NOT DISTINCT FROM $3 FOR UPDATE";

constexpr std::string_view kLockQuest =
    "SELECT status, assigned_agent_id, org_id FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";

const std::string& lock_card_sql() {
    static const std::string sql = "SELECT body, meta->'clarify_request' FROM agent_messages m\n"
                                   " WHERE m.id = $1 AND m.agent_id = $2 AND " +
                                   guests::thread_filter("$2", "$3") + " FOR UPDATE";
    return sql;
}

constexpr std::string_view kAlreadyAnswered =
    "SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND meta->>'answers' = $2)";

constexpr std::string_view kContinuationItem =
    "INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)\n"
    "                     VALUES ($1, 'message', $2, $3)";

constexpr std::string_view kQuestItem =
    "INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)\n"
    "                     VALUES ($1, 'task.assigned', $2, $3)";

constexpr std::string_view kQueuedRun =
    "SELECT r.id, r.session_id\n"
    "         FROM session_runs r\n"
    "         JOIN agent_sessions s ON s.id = r.session_id\n"
    "         WHERE r.agent_id = $1 AND r.task_id = $2 AND r.kind = 'followup' AND r.status = 'queued'\n"
    "           AND s.agent_id = $1 AND s.task_id = $2 AND s.role = 'task' AND s.status <> 'archived'\n"
    "         ORDER BY r.created_at, r.id\n"
    "         FOR UPDATE OF r, s LIMIT 1";

json id_or_null(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

const json& key_or_null(const json& o, std::string_view key) {
    static const json null = nullptr;
    if (!o.is_object()) return null;
    auto it = o.find(key);
    return it == o.end() ? null : *it;
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += part;
    }
    return out;
}

// What the agent was asked when the question came up: an answer handed on from an earlier question
// repeats that exchange; otherwise the request's text, its thread note and its quote.
std::string request_text(const json& source, const json& clarify_request) {
    std::string quote(core::text::trim_end(quotes::render(source)));
    const auto& handoff = key_or_null(source, "clarification_handoff");
    const auto &request = key_or_null(handoff, "request"), &question = key_or_null(handoff, "question"),
               &answer = key_or_null(handoff, "answer");
    if (request.is_string() && question.is_string() && answer.is_string())
        return request.get<std::string>() + "\n\nQuestion:\n" + question.get<std::string>() + "\n\nTheir answer:\n" +
               joined({answer.get<std::string>(), quote});
    std::string body(core::text::trim(text_of(key_or_null(source, "body"))));
    if (body.empty()) body = text_of(key_or_null(clarify_request, "request"));
    return joined({body, std::string(core::text::trim(replies::reply_note(source))), quote});
}

}  // namespace

Result<std::optional<json>> main_clarification_request_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kFirstRequest, card, agent));
    if (!row) return std::optional<json>{};
    auto request = row->get<std::optional<json>>(0);
    if (!request || !request->is_object()) return std::optional<json>{};
    return request;
}

bool main_answer_fits(const json& request, const std::optional<Uuid>& task_id) {
    auto quest = main_clarification_task(request);
    auto context = main_clarification_context_task(request);
    if (quest && context) return false;
    auto named = quest ? quest : context;
    return !task_id || !named || *task_id == *named;
}

Result<MainAnswerResult> answer_main_clarification_in(Session& s, const MainAnswer& a) {
    const MainAnswerResult conflict{MainAnswerOutcome::conflict};
    const auto quest = main_clarification_task(a.first_request);
    const auto context = main_clarification_context_task(a.first_request);
    const bool resume = main_clarification_resumes(a.first_request);

    if (context && !NUBO_TRY(s.query_opt(kLockContextQuest, *context, a.agent_id, a.org_id))) return conflict;
    std::optional<std::string> status;
    if (quest) {
        auto row = NUBO_TRY(s.query_opt(kLockQuest, *quest));
        if (!row) return conflict;
        status = row->get<std::string>("status");
        if (row->get<std::optional<Uuid>>("org_id") != a.org_id ||
            !main_clarification_open(*status, row->get<std::optional<Uuid>>("assigned_agent_id"), a.agent_id, resume))
            return conflict;
    }

    auto card = NUBO_TRY(s.query_opt(lock_card_sql(), a.card, a.agent_id, a.user_id));
    auto locked = card ? card->get<std::optional<json>>(1) : std::nullopt;
    if (!locked || !locked->is_object()) {
        if (a.first_request.is_object()) return conflict;
        return MainAnswerResult{MainAnswerOutcome::plain};
    }
    if (main_clarification_task(*locked) != quest || main_clarification_context_task(*locked) != context ||
        main_clarification_resumes(*locked) != resume)
        return conflict;
    if (quest) {
        auto current = NUBO_TRY(quest_clarification_with_in(s, *quest, a.agent_id, a.user_id));
        if (!current || current->id != a.card) return conflict;
    }
    const std::optional<Uuid> task = context ? std::nullopt : (quest ? quest : a.task_id);
    if (NUBO_TRY(s.query_scalar<bool>(kAlreadyAnswered, a.agent_id, core::to_string(a.card)))) return conflict;

    auto source = NUBO_TRY(
        clarification_source_resources_in(s, a.agent_id, a.user_id, *locked, a.org_id, quest ? quest : context));
    const auto& channel = key_or_null(source, "clarification_channel");
    const auto& source_body = key_or_null(source, "body");
    if (channel.is_object() && source_body.is_null()) return conflict;

    json origin = *locked;
    origin.erase("clarification_channel");
    const std::string question(core::text::first_chars(card->get<std::string>(0), messages::kAnsweredChars));
    const std::string request = request_text(source, *locked);
    const json handoff = {{"request", request}, {"question", question}, {"answer", a.body}};
    const auto card_id = core::to_string(a.card);

    // Store: the answer, its announcement, and what carries it on.
    auto attachments = merge_resource_list(a.attachments, source, "attachments", "id", kMergedListLimit);
    auto files = merge_resource_list(a.files, source, "files", "id", kMergedListLimit);
    auto links = merge_resource_list(a.links, source, "links", "ref", kMergedListLimit);
    const bool continuation = !source_body.is_null() && !quest && key_or_null(*locked, "onboarding") != json(true);

    json meta = {{"attachments", a.attachments}, {"options", a.options}, {"answers", card_id}};
    if (a.spoken) meta["spoken"] = true;
    if (task) meta["task_id"] = core::to_string(*task);
    if (context) meta["context_task_id"] = core::to_string(*context);
    if (a.quote) meta["quote"] = *a.quote;
    messages::NewMessage row{.agent_id = a.agent_id,
                             .author_kind = "user",
                             .author_user_id = a.user_id,
                             .body = a.body,
                             .meta = std::move(meta)};
    auto message = NUBO_TRY(messages::insert_reply_in(s, row, a.reply_to));

    const json quote = a.quote.value_or(json(nullptr));
    events::NewEvent event("message.created");
    event.agent_id = a.agent_id;
    event.actor_user_id = a.user_id;
    event.task_id = task ? task : context;
    event.payload = {
        {"message_id", core::to_string(message.id)},
        {"author", a.author},
        {"author_kind", "user"},
        {"body", a.body},
        {"attachments", a.attachments},
        {"files", a.files},
        {"links", a.links},
        {"options", a.options},
        {"answers", question},
        {"clarify_origin", origin},
        {"spoken", a.spoken},
        {"quote", quote},
        {"reply_to", id_or_null(a.reply_to)},
        {"thread", a.thread},
        {"answer_card", card_id},
    };
    std::optional<events::InboxRequest> wake;
    if (!quest && !continuation) wake = events::InboxRequest{a.agent_id, "message"};
    auto seq = NUBO_TRY(events::emit_in(s, event, wake));

    if (continuation) {
        json payload = {
            {"message_id", core::to_string(message.id)},
            {"author", a.author},
            {"author_kind", "user"},
            {"body", a.body},
            {"task_id", nullptr},
            {"attachments", attachments},
            {"files", files},
            {"links", links},
            {"options", a.options},
            {"answers", question},
            {"clarify_origin", *locked},
            {"clarification_continuation", card_id},
            {"clarification_handoff", handoff},
            {"spoken", a.spoken},
            {"quote", quote},
            {"reply_to", id_or_null(a.reply_to)},
            {"thread", a.thread},
            {"answer_card", card_id},
        };
        if (channel.is_object()) payload["clarification_channel"] = channel;
        NUBO_TRY(s.exec(kContinuationItem, a.agent_id, seq, payload));
    }
    if (quest && status) {
        json payload = {
            {"task_id", core::to_string(*quest)},
            {"title", text_of(key_or_null(*locked, "title"))},
            {"brief", "Original request:\n" + request + "\n\nQuestion:\n" + question + "\n\nTheir answer:\n" + a.body},
            {"resume", true},
            {"clarification_continuation", card_id},
            {"clarification_handoff", handoff},
            {"clarification_status", *status},
            {"clarification_resume", resume},
            {"attachments", attachments},
            {"files", files},
            {"links", links},
            {"quote", quote},
        };
        NUBO_TRY(s.exec(kQuestItem, a.agent_id, seq, payload));
        NUBO_TRY(settle_task_clarification_siblings_in(s, *quest, a.agent_id, a.card, std::nullopt, kSiblingsNote));
        if (auto run = NUBO_TRY(s.query_opt(kQueuedRun, a.agent_id, *quest)))
            NUBO_TRY(adopt_saved_clarifications_in(s, run->get<Uuid>("id"), run->get<Uuid>("session_id"), a.agent_id,
                                                   *quest));
    }
    return MainAnswerResult{MainAnswerOutcome::stored, std::move(message)};
}

}  // namespace nubo::clarifications
