// Taking the person's agents out of a public channel, and editing the caller's own channel messages.
#include "agent/src/world/mcp_control/control.hpp"

#include "agent/src/world/mcp/calls.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/channels/channel.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/messages/message_links.hpp"

#include <fmt/format.h>

#include <charconv>

namespace nubo::mcp {

std::optional<std::int64_t> channel_message_id(std::string_view text) {
    auto rest = core::text::trim(text);
    if (rest.starts_with("msg:")) rest.remove_prefix(4);
    if (rest.starts_with("ch")) rest.remove_prefix(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() || n <= 0) return std::nullopt;
    return n;
}

Reply remove_from_channel_in(core::db::Session& s, const Server* self, const json& arguments) {
    auto channel = NUBO_TRY(named_channel_in(s, self, NUBO_TRY(required_text(arguments, "channel"))));
    if (channel.kind != "channel" || !NUBO_TRY(channels::is_member_in(s, channel.id, "agent", self->agent.id)))
        return fail("you can only change members of public channels you are in");
    std::vector<std::string> removed;
    std::vector<std::string> kept;
    for (const auto& given : arg_texts(arguments, "agents")) {
        auto found = self->managed_agent_in(s, given);
        if (!found) {
            kept.push_back(fmt::format("{} ({})", given, found.error().outermost()));
        } else if (found->id == self->agent.id) {
            kept.push_back(fmt::format("{} (that is you; use leave)", given));
        } else {
            NUBO_TRY(channels::remove_member_in(s, channel.id, "agent", found->id));
            removed.push_back(found->name);
        }
    }
    bool left = arg_flag(arguments, "leave").value_or(false);
    if (left) NUBO_TRY(channels::remove_member_in(s, channel.id, "agent", self->agent.id));
    if (removed.empty() && !left && kept.empty()) return fail("give agents or leave");
    auto out = fmt::format("#{}:", channel.name);
    if (!removed.empty()) out += fmt::format(" removed {}.", fmt::join(removed, ", "));
    if (left) out += " You left.";
    if (!kept.empty()) out += fmt::format(" Not removed: {}.", fmt::join(kept, ", "));
    return out;
}

Reply edit_channel_message_in(core::db::Session& s, const Server* self, const json& arguments) {
    auto channel = NUBO_TRY(named_channel_in(s, self, NUBO_TRY(required_text(arguments, "channel"))));
    if (!NUBO_TRY(channels::is_member_in(s, channel.id, "agent", self->agent.id)))
        return fail("you are not in that channel");
    auto id = channel_message_id(NUBO_TRY(required_text(arguments, "message")));
    if (!id) return fail("message must look like msg:ch123 or 123");
    auto body = prompts::plain_dashes(NUBO_TRY(required_text(arguments, "text")));
    body = NUBO_TRY(messages::expand_message_links_in(s, self->agent.id, body));
    channels::MessageAuthor author{channels::MessageAuthor::Kind::agent, self->agent.id};
    if (!NUBO_TRY(channels::edit_channel_message_in(s, channel.id, author, *id, body)))
        return fail(fmt::format("no message of yours with that id in #{}", channel.name));
    return fmt::format("Edited msg:ch{} in #{}.", *id, channel.name);
}

}  // namespace nubo::mcp
