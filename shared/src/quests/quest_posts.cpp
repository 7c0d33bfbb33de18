#include "shared/src/quests/quest_posts.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::quests {

namespace {

struct QuestAskPost {
    Uuid agent{};
    std::string agent_name{};
    Uuid quest{};
    Uuid session{};
    std::string key{};
    nlohmann::json value{};
    std::string question{};
    std::vector<std::string> choices{};
};

Result<void> post_started_in(core::db::Session& s, const QuestStartedPost& post) {
    nlohmann::json meta = {{"kind", "quest"},
                           {"title", post.title},
                           {"status", "started"},
                           {"task_id", core::to_string(post.quest)},
                           {"session_id", core::to_string(post.task_session)}};
    auto body = post.brief ? std::string(core::text::trim(*post.brief)) : std::string();
    auto inserted = NUBO_TRY(insert_in_main_session_in(s, post.agent, "system", std::move(body), std::move(meta)));
    auto event = events::NewEvent::make("message.created");
    event.agent_id = post.agent;
    event.task_id = post.quest;
    event.payload = {{"message_id", core::to_string(inserted.id)},
                     {"author_kind", "system"},
                     {"quest", "started"},
                     {"quiet", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> post_ask_in(core::db::Session& s, const QuestAskPost& post) {
    nlohmann::json meta = {{"kind", "ask"}, {"choices", post.choices}, {"task_id", core::to_string(post.quest)}};
    meta[post.key] = post.value;
    auto inserted = NUBO_TRY(insert_in_main_session_in(s, post.agent, "agent", post.question, std::move(meta)));
    auto id = core::to_string(inserted.id);
    auto created = events::NewEvent::make("message.created");
    created.agent_id = post.agent;
    created.task_id = post.quest;
    created.payload = {{"message_id", id},
                       {"author", post.agent_name},
                       {"author_kind", "agent"},
                       {"body", post.question},
                       {"ask", true}};
    NUBO_TRY(events::emit_in(s, created, std::nullopt));
    auto attention = events::NewEvent::make("attention.requested");
    attention.agent_id = post.agent;
    attention.session_id = post.session;
    attention.task_id = post.quest;
    attention.payload = {{"text", post.question},
                         {"agent", post.agent_name},
                         {"message_id", id},
                         {"choices", post.choices}};
    NUBO_TRY(events::emit_in(s, attention, std::nullopt));
    return {};
}

}  // namespace

Result<messages::AgentMessage> insert_in_main_session_in(core::db::Session& s, const Uuid& agent, std::string_view author_kind,
                                              std::string body, nlohmann::json meta) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent));
    messages::NewMessage message;
    message.agent_id = agent;
    message.author_kind = std::string(author_kind);
    message.author_agent_id = agent;
    message.body = std::move(body);
    if (main) message.session_id = main->id;
    message.meta = std::move(meta);
    return messages::insert_reply_in(s, message, std::nullopt);
}

core::Task<Result<void>> post_quest_started(const world::WorldStore& store, QuestStartedPost post) {
    co_return co_await store.transact(post_started_in, post);
}

core::Task<Result<void>> post_quest_ask(const world::WorldStore& store, const agents::WorldAgent& agent, Uuid quest,
                                        Uuid session, std::string key, nlohmann::json value, std::string question,
                                        std::vector<std::string> choices) {
    QuestAskPost post{agent.id, agent.name, quest, session, std::move(key), std::move(value), std::move(question),
                      std::move(choices)};
    co_return co_await store.transact(post_ask_in, post);
}

}  // namespace nubo::quests
