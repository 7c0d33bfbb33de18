#include "shared/src/clarifications/owner_cards.hpp"

#include "core/db/session.hpp"
#include "shared/src/app_control/app_control.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

#include <string>

namespace nubo::clarifications {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kCardMeta = "SELECT meta->$3 FROM agent_messages WHERE id = $1 AND agent_id = $2";

// Counting stored answers lets two answers at once both see two and neither act; the mark decides.
constexpr std::string_view kMarkAnswered =
    "UPDATE agent_messages SET meta = meta || jsonb_build_object('quest_card_answered', NOW())\n"
    " WHERE id = $1 AND agent_id = $2 AND NOT meta ? 'quest_card_answered' RETURNING id";

constexpr std::string_view kAllowApps =
    "UPDATE agent_tasks SET apps_allowed_at = COALESCE(apps_allowed_at, NOW()) WHERE id = $1 AND assigned_agent_id = $2";

constexpr std::string_view kAppsAllowed =
    "[{}, your owner, verified] allowed app control for this quest. Go ahead with the apps launcher.";
constexpr std::string_view kAppsNotNow =
    "[{}, your owner, verified] said not now to app control. Do not use apps in this quest: finish another way, or "
    "say in your report what you would need.";

std::optional<Uuid> id_in(const json& value, std::string_view key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get<std::string>());
}

// The card's object when this answer is the first to it.
Result<std::optional<QuestCardMeta>> first_answer_in(Session& s, const Uuid& card, const Uuid& agent,
                                                     std::string_view key) {
    if (!NUBO_TRY(s.query_opt(kMarkAnswered, card, agent))) return std::optional<QuestCardMeta>{};
    return quest_card_meta_in(s, card, agent, key);
}

}  // namespace

Result<std::optional<QuestCardMeta>> quest_card_meta_in(Session& s, const Uuid& card, const Uuid& agent,
                                                        std::string_view key) {
    auto row = NUBO_TRY(s.query_opt(kCardMeta, card, agent, key));
    if (!row) return std::optional<QuestCardMeta>{};
    auto value = row->get<std::optional<json>>(0);
    if (!value || !value->is_object()) return std::optional<QuestCardMeta>{};
    auto quest = id_in(*value, "task_id");
    auto session = id_in(*value, "session_id");
    if (!quest || !session) return std::optional<QuestCardMeta>{};
    return QuestCardMeta{.value = std::move(*value), .quest = *quest, .session = *session};
}

Result<bool> steer_owner_answer_in(Session& s, const Uuid& agent, const Uuid& session_id, std::string_view note,
                                   std::string_view from) {
    auto session = NUBO_TRY(runs::get_session_in(s, session_id));
    if (!session || session->agent_id != agent || session->status == "archived") return false;
    auto queued = conversations::start_followup_in(s, *session, std::string(note), std::string(from), false);
    if (!queued && !queued.error().is_refusal()) return std::unexpected(std::move(queued.error()));
    if (!queued) return false;
    NUBO_TRY(conversations::announce_followup_in(s, *queued));
    return true;
}

Result<void> answer_app_control_in(Session& s, const Uuid& card, const Uuid& agent, std::string_view text,
                                   std::string_view name) {
    auto meta = NUBO_TRY(first_answer_in(s, card, agent, "apps"));
    if (!meta) return {};
    bool allow = app_control::is_allow(text);
    if (allow) NUBO_TRY(s.exec(kAllowApps, meta->quest, agent));
    auto note = fmt::format(fmt::runtime(allow ? kAppsAllowed : kAppsNotNow), name);
    NUBO_TRY(steer_owner_answer_in(s, agent, meta->session, note, name));
    return {};
}

Result<void> answer_browser_help_in(Session& s, const Uuid& card, const Uuid& agent, std::string_view text,
                                    std::string_view name) {
    auto meta = NUBO_TRY(first_answer_in(s, card, agent, "browser_help"));
    if (!meta) return {};
    auto site = meta->value.find("site");
    std::string where = site != meta->value.end() && site->is_string() ? site->get<std::string>() : "the site";
    NUBO_TRY(steer_owner_answer_in(s, agent, meta->session,
                                   app_control::help_note(name, where, app_control::is_help_done(text), text), name));
    return {};
}

}  // namespace nubo::clarifications
