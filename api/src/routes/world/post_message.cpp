#include "api/src/routes/world/post_message.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/routes/quick_threads.hpp"
#include "api/src/routes/shell.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/answers.hpp"
#include "api/src/routes/world/attachments.hpp"
#include "api/src/routes/world/message_links.hpp"
#include "api/src/routes/world/quest_access.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/main_answers.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/messages/threads.hpp"
#include "shared/src/orgs/users.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::routes::world {

namespace {

using nlohmann::json;

// A thread reply hands the agent the thread's newest messages.
constexpr std::int64_t kTranscriptMessages = 12;

// Quotes are not taken yet: such a request is refused before anything is stored.
api::ApiError not_taken() { return api::status(501); }

}  // namespace

core::Task<api::ApiResult<>> post_message_as(const api::AppState& state, const orgs::Viewer& viewer,
                                             const Uuid& agent_id, const PostMessage& request,
                                             const access::AdmittedAgent* admitted) {
    const auto& user = viewer.user_id;
    std::string text(core::text::trim(request.body));
    if (text.empty() && request.attachments.empty()) co_return std::unexpected(api::status(400));
    // The model becomes an option on the back-end's command line: it must read as a value there.
    if (request.options && request.options->model && !backends::model_name_allowed(*request.options->model))
        co_return std::unexpected(api::status(400));

    if (!request.answers && !request.changes && text.starts_with('!')) {
        std::string command(core::text::trim(std::string_view(text).substr(1)));
        if (command.empty()) co_return std::unexpected(api::status(400));
        auto agent = co_await load(state, agent_id, admitted);
        if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
        auto said = co_await shell::start_shell(state, *agent, user, std::move(command), request.run_on,
                                                request.share_output);
        if (!said) co_return std::unexpected(bare(std::move(said.error())));
        co_return core::http::Response::json_text(said->to_json(), 201);
    }

    auto agent = co_await load(state, agent_id, admitted);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto changed = co_await check_answer(state, user, agent->id, request, text);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // An answer to a main-chat clarification must fit the quest the card names.
    std::optional<json> clarify;
    if (request.answers) {
        auto first = co_await state.store.transact(clarifications::main_clarification_request_in, *request.answers,
                                                   agent->id);
        if (!first) co_return std::unexpected(internal(first.error()));
        clarify = std::move(*first);
        if (clarify && !clarifications::main_answer_fits(*clarify, request.task_id))
            co_return std::unexpected(api::status(409));
    }
    if (request.task_id &&
        !(clarify && clarifications::main_clarification_context_task(*clarify) == request.task_id)) {
        auto quest = co_await quest_task(state, viewer, *request.task_id);
        if (!quest) co_return std::unexpected(bare(std::move(quest.error())));
    }
    // A reply is stored under its thread's root, and only in a thread the caller may see.
    std::optional<Uuid> root;
    if (request.reply_to) {
        auto found = co_await state.store.transact(messages::agent_thread_root_in, agent->id, *request.reply_to, user);
        if (!found) co_return std::unexpected(internal(found.error()));
        if (!*found) co_return std::unexpected(api::status(404));
        root = **found;
    }

    auto attachments = co_await attachment_meta(state, viewer, request.attachments);
    if (!attachments) co_return std::unexpected(bare(std::move(attachments.error())));
    if (request.quote && !request.quote->is_null()) co_return std::unexpected(not_taken());
    if (root && !request.answers && !request.task_id) {
        const std::optional<json> no_quote;
        auto taken = co_await quick::reply_in_thread(text, *attachments, no_quote, request.spoken, state, viewer,
                                                     *agent, *root);
        if (!taken) co_return std::unexpected(bare(std::move(taken.error())));
        if (*taken) co_return std::move(**taken);
    }
    auto files = co_await inline_files(state, *attachments, viewer.org_id);
    if (!files) co_return std::unexpected(bare(std::move(files.error())));
    auto links = co_await visible_links(state, viewer, text);
    if (!links) co_return std::unexpected(bare(std::move(links.error())));
    std::string thread;
    if (root) {
        auto transcript =
            co_await state.store.transact(messages::agent_thread_transcript_in, agent->id, *root, kTranscriptMessages);
        if (!transcript) co_return std::unexpected(internal(transcript.error()));
        thread = std::move(*transcript);
    }

    auto name = co_await state.store.transact(orgs::user_display_name_in, user);
    if (!name) co_return std::unexpected(internal(name.error()));
    std::string author = name->value_or(std::string(messages::kUnnamedAuthor));
    const json options = request.options ? core::json::to_value(*request.options) : json(nullptr);
    if (clarify) {
        clarifications::MainAnswer answer{
            .agent_id = agent->id,
            .user_id = user,
            .org_id = viewer.org_id,
            .card = *request.answers,
            .first_request = *clarify,
            .task_id = request.task_id,
            .body = text,
            .author = author,
            .attachments = *attachments,
            .files = *files,
            .links = *links,
            .options = options,
            .spoken = request.spoken,
            .reply_to = root,
            .thread = thread,
        };
        auto answered = co_await state.store.transact(clarifications::answer_main_clarification_in, answer);
        if (!answered) co_return std::unexpected(internal(answered.error()));
        if (answered->outcome == clarifications::MainAnswerOutcome::conflict)
            co_return std::unexpected(api::status(409));
        if (answered->message) co_return core::http::Response::json_text(answered->message->to_json(), 201);
    }
    // The message's quest: the request's, else the room of the question a change is about, else
    // the quest of the answered card.
    std::optional<Uuid> quest = request.task_id;
    if (!quest && *changed) quest = (*changed)->room;
    messages::Posting posting{
        .agent_id = agent->id,
        .user_id = user,
        .body = std::move(text),
        .attachments = std::move(*attachments),
        .files = std::move(*files),
        .links = std::move(*links),
        .options = options,
        .spoken = request.spoken,
        .reply_to = root,
        .thread = std::move(thread),
        .task_id = request.task_id,
        .quest = quest,
        .answer_card = request.answers,
    };
    CardAnswer card;
    if (request.answers) {
        auto recognised = co_await recognise_card(state, user, agent->id, *request.answers, posting, author);
        if (!recognised) co_return std::unexpected(std::move(recognised.error()));
        card = std::move(*recognised);
        // A quest's clarification card stores the answer as its own.
        if (card.clarified) co_return core::http::Response::json_text(card.clarified->to_json(), 201);
        if (!posting.quest && card.answered) posting.quest = card.answered->quest;
        if (card.answered) posting.answered = card.answered->text;
        posting.answers_in_meta = card.answers_in_meta();
        posting.wake = card.wakes();
    }
    auto stored = co_await state.store.transact(messages::post_message_in, posting);
    if (!stored) co_return std::unexpected(internal(stored.error()));
    if (request.answers) {
        auto acted = co_await act_on_card(state, user, agent->id, *request.answers, card, posting.body, author);
        if (!acted) co_return std::unexpected(std::move(acted.error()));
    }
    co_return core::http::Response::json_text(stored->to_json(), 201);
}

core::Task<api::ApiResult<>> post_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid> agent_id, Json<PostMessage> body) {
    co_return co_await post_message_as(state, *viewer, *agent_id, *body, req.extension<access::AdmittedAgent>());
}

}  // namespace nubo::routes::world
