#include "shared/src/quick/offers.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"

#include <fmt/format.h>

namespace nubo::quick {

namespace {

using nlohmann::json;

constexpr std::size_t kExcerptChars = 400;

constexpr std::string_view kOpenOffers = R"sql(
    SELECT COUNT(*) FROM agent_messages
     WHERE session_id = $1 AND meta ? 'memory' AND NOT meta ? 'memory_answered')sql";
constexpr std::string_view kTouch = "UPDATE agent_sessions SET updated_at = NOW() WHERE id = $1";

std::optional<Uuid> asker(const runs::AgentSession& session) {
    if (!session.asked_by || !session.asked_by->is_object()) return std::nullopt;
    auto it = session.asked_by->find("user_id");
    if (it == session.asked_by->end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get<std::string>());
}

std::optional<std::string> asked_text(const runs::AgentSession& session, std::string_view key) {
    if (!session.asked_by || !session.asked_by->is_object()) return std::nullopt;
    auto it = session.asked_by->find(key);
    if (it == session.asked_by->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<Uuid> thread_root(const runs::AgentSession& session) {
    auto text = asked_text(session, "thread_root");
    return text ? core::parse_uuid(*text) : std::nullopt;
}

std::string asker_name(const runs::AgentSession& session) {
    return asked_text(session, "name").value_or("Your person");
}

Result<std::string> memory_line(std::string_view text) {
    std::string dashed(text);
    core::text::replace_all(dashed, "\u2014", " - ");
    std::string collapsed;
    for (auto word : core::text::words(dashed)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
    }
    std::string_view line = collapsed;
    while (!line.empty() && (line.front() == ' ' || line.front() == '*' || line.front() == '-')) line.remove_prefix(1);
    line = core::text::trim(line);
    if (line.empty()) return fail("say what to remember in one short line");
    if (core::text::count_code_points(line) > kMostLineChars)
        return fail(fmt::format("keep it to one line under {} characters", kMostLineChars));
    return std::string(line);
}

Result<messages::AgentMessage> offer_memory_in(core::db::Session& s, const agents::WorldAgent& agent,
                                               const Uuid& session_id, std::string_view text) {
    auto line = NUBO_TRY(memory_line(text));
    auto session = NUBO_TRY(runs::get_session_in(s, session_id));
    if (!session || session->role != "quick" || session->agent_id != agent.id)
        return fail("offer_memory works only in a quick chat or thread");
    if (NUBO_TRY(s.query_scalar<std::int64_t>(kOpenOffers, session->id)) >= kMostOpenOffers)
        return fail(fmt::format("{} has not answered your last offers yet; wait for them", asker_name(*session)));
    auto person = asker(*session);
    json meta = {{"kind", "ask"},
                 {"choices", {"Remember", "Not now"}},
                 {"memory", {{"line", line}}},
                 {"quick", core::to_string(session->id)}};
    if (person) meta["thread_user_id"] = core::to_string(*person);
    messages::NewMessage row{.agent_id = agent.id,
                             .author_kind = "agent",
                             .author_agent_id = agent.id,
                             .body = line,
                             .session_id = session->id,
                             .meta = std::move(meta)};
    auto root = thread_root(*session);
    auto message = NUBO_TRY(messages::insert_reply_in(s, row, root));

    NUBO_TRY(s.exec(kTouch, session->id));
    events::NewEvent event("message.created");
    event.agent_id = agent.id;
    event.session_id = session->id;
    event.payload = guests::in_thread(
        {{"message_id", core::to_string(message.id)},
         {"author", agent.name},
         {"author_kind", "agent"},
         {"body", links::excerpt(message.body, kExcerptChars)},
         {"reply_to", root ? json(core::to_string(*root)) : json(nullptr)},
         {"quick_session_id", core::to_string(session->id)},
         {"quiet", true}},
        person);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return message;
}

}  // namespace nubo::quick
