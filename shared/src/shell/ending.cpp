#include "shared/src/shell/ending.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/orgs/users.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::shell {

using core::db::Session;

namespace {

constexpr std::size_t kSharedOutputChars = 12000;

constexpr std::string_view kCloseCard =
    "UPDATE agent_messages SET body = $2, meta = COALESCE(meta, '{}'::jsonb) || $3 WHERE id = $1";

constexpr std::string_view kClaimAutoShare =
    "UPDATE agent_messages SET meta = (meta - 'auto_share') || '{\"shared\": true}'::jsonb "
    "WHERE id = $1 AND meta->>'auto_share' = 'true' RETURNING id";

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::string outcome_text(const ShellEnded& ended) {
    if (ended.exit_code) return fmt::format("exit {}", *ended.exit_code);
    if (ended.error) return *ended.error;
    return ended.status;
}

std::string output_body(std::string_view command, std::string_view outcome, std::string_view output, bool auto_share) {
    std::string kept(core::text::trim_end(output));
    if (core::text::count_code_points(kept) > kSharedOutputChars)
        kept = "...\n" + std::string(core::text::last_chars(kept, kSharedOutputChars));
    std::string text =
        auto_share ? fmt::format("The owner pressed Run on the command you gave them, `{}`, and it ran on their device ({}).",
                                 command, outcome)
                   : fmt::format("The owner ran `{}` on their device ({}).", command, outcome);
    if (kept.empty()) return text + " There was no output.";
    if (auto_share)
        return text + " Output:\n```\n" + kept + "\n```\nCarry on from here without asking them to confirm it ran.";
    return text + " They shared the output with you:\n```\n" + kept + "\n```";
}

Result<Uuid> send_output_in(Session& s, const Uuid& agent_id, const Uuid& owner, std::string_view command,
                            std::string_view outcome, std::string_view output, bool auto_share) {
    messages::NewMessage message{.agent_id = agent_id,
                                 .author_kind = "user",
                                 .author_user_id = owner,
                                 .body = output_body(command, outcome, output, auto_share)};
    message.meta = {{"shell_share", true}};
    if (auto_share) message.meta["hidden"] = true;
    auto stored = NUBO_TRY(messages::insert_message_in(s, message));
    auto author = NUBO_TRY(orgs::user_display_name_in(s, owner)).value_or("someone");

    auto event = events::NewEvent::make("message.created");
    event.agent_id = agent_id;
    event.actor_user_id = owner;
    event.payload = {{"message_id", core::to_string(stored.id)},
                     {"author", author},
                     {"author_kind", "user"},
                     {"body", message.body},
                     {"files", nlohmann::json::array()},
                     {"shell_share", true}};
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{agent_id, "message"}));
    return stored.id;
}

Result<void> announce_shell_end_in(Session& s, const ShellEnded& ended) {
    if (ended.message_id) {
        nlohmann::json meta = {{"status", ended.status},
                               {"exit_code", or_null(ended.exit_code)},
                               {"duration_ms", or_null(ended.duration_ms)},
                               {"truncated", ended.truncated},
                               {"error", or_null(ended.error)}};
        NUBO_TRY(s.exec(kCloseCard, *ended.message_id, shell_message_body(ended.command, ended), meta));
        if (NUBO_TRY(s.query_opt(kClaimAutoShare, *ended.message_id)))
            NUBO_TRY(send_output_in(s, ended.agent_id, ended.owner_user_id, ended.command, outcome_text(ended),
                                    ended.output, true));
    }
    auto event = events::NewEvent::make("shell.finished");
    event.agent_id = ended.agent_id;
    event.actor_user_id = ended.owner_user_id;
    event.payload = {{"run_id", core::to_string(ended.id)},
                     {"message_id", ended.message_id ? nlohmann::json(core::to_string(*ended.message_id)) : nlohmann::json()},
                     {"status", ended.status},
                     {"exit_code", or_null(ended.exit_code)},
                     {"duration_ms", or_null(ended.duration_ms)},
                     {"truncated", ended.truncated},
                     {"quiet", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace nubo::shell
