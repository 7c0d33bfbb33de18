// A turn's question for the person. The plain question, its message.created, its
// attention.requested and the waiting status commit together: a retry after a failure finds
// either all of them or none, never a question without its card.
#include "agent/src/world/runner_server/attention.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/clarifications/main_posting.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::size_t kStatusChars = 120;

constexpr std::string_view kAskedInRun = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND run_id = $2 AND author_kind = 'agent'
                   AND body = $3 AND meta->>'kind' = 'ask'
                   AND (meta->'clarify_request' IS NULL OR meta->'clarify_request' = 'null'::jsonb)))sql";

struct PlainAsk {
    Uuid agent_id;
    std::string agent_name;
    Uuid session_id;
    Uuid run_id;
    std::string body;
    nlohmann::json meta;
    std::vector<std::string> choices;
};

nlohmann::json event_payload(const PlainAsk& ask, const messages::AgentMessage& message, bool created) {
    if (created)
        return {{"message_id", core::to_string(message.id)},
                {"author", ask.agent_name},
                {"author_kind", "agent"},
                {"body", ask.body},
                {"ask", true}};
    return {{"text", ask.body},
            {"agent", ask.agent_name},
            {"message_id", core::to_string(message.id)},
            {"choices", ask.choices},
            {"clarification", false}};
}

Result<void> plain_ask_in(core::db::Session& s, const PlainAsk& ask) {
    if (NUBO_TRY(s.query_scalar<bool>(kAskedInRun, ask.agent_id, ask.run_id, ask.body))) return {};
    messages::NewMessage question{.agent_id = ask.agent_id,
                                  .author_kind = "agent",
                                  .author_agent_id = ask.agent_id,
                                  .body = ask.body,
                                  .session_id = ask.session_id,
                                  .run_id = ask.run_id,
                                  .meta = ask.meta};
    auto stored = NUBO_TRY(messages::insert_reply_in(s, question, std::nullopt));
    for (const auto* type : {"message.created", "attention.requested"}) {
        auto event = events::NewEvent::make(type).with_payload(event_payload(ask, stored, type[0] == 'm'));
        event.agent_id = ask.agent_id;
        event.session_id = ask.session_id;
        event.run_id = ask.run_id;
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
    }
    return roster::set_agent_status_in(s, ask.agent_id, "waiting",
                                       std::string(core::text::first_chars(ask.body, kStatusChars)));
}

// Drafts are approved as they stand: such a question offers no choices and no clarification.
nlohmann::json question_meta(const AttentionAsk& ask) {
    nlohmann::json meta = {{"kind", "ask"}};
    if (!ask.drafts.empty()) {
        meta["choices"] = nlohmann::json::array();
        auto drafts = nlohmann::json::array();
        for (const auto& draft : ask.drafts) drafts.push_back(nlohmann::json::parse(draft.to_json()));
        meta["drafts"] = std::move(drafts);
    } else {
        meta["choices"] = ask.choices;
        meta["clarify_request"] = ask.clarify_request.value_or(nullptr);
    }
    return meta;
}

Result<std::string> body_in(core::db::Session& s, const Uuid& agent, const std::string& text) {
    return messages::expand_message_links_in(s, agent, prompts::plain_dashes(text));
}

}  // namespace

core::Task<Result<void>> RunnerCoordinator::attention(Uuid run_id, const agents::WorldAgent& agent,
                                                      const runs::AgentSession& session,
                                                      const AttentionAsk& ask) const {
    auto body = co_await store_.transact(body_in, agent.id, ask.text);
    if (!body) co_return std::unexpected(body.error());
    auto meta = question_meta(ask);
    if (!ask.clarify_request) {
        const PlainAsk plain{agent.id, agent.name, session.id, run_id, std::move(*body), std::move(meta), ask.choices};
        co_return co_await store_.transact(plain_ask_in, plain);
    }
    auto outcome = clarifications::PostOutcome::not_attached;
    if (meta.contains("clarify_request")) {
        clarifications::MainAsk main{.agent_id = agent.id,
                                     .agent_name = agent.name,
                                     .session_id = session.id,
                                     .run_id = run_id,
                                     .body = std::move(*body),
                                     .meta = std::move(meta),
                                     .choices = ask.choices};
        auto posted = co_await clarifications::post_main_request_clarification(store_, std::move(main));
        if (!posted) co_return std::unexpected(posted.error());
        outcome = *posted;
    }
    if (outcome != clarifications::PostOutcome::not_attached) co_return Result<void>{};
    std::vector<std::string> no_next;
    co_return co_await reply(run_id, agent, session, std::string(kNotAttachedReply), std::move(no_next), ask.thread_user,
                             ask.reply_root);
}

}  // namespace nubo::runner_server
