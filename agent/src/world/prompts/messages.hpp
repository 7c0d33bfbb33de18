#pragma once
// The recurring pieces of the texts that show messages to an agent: who wrote it and how far to
// trust them, the message's reference, the messages it links to, its attachments, the question it
// answers, the channel's recent history, and a JSON value for display.
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::prompts {

// A string as it is, "(none)" for nothing or null, anything else as indented JSON.
std::string pretty(const std::optional<nlohmann::json>& value);
// The author on one line, with the trust label (or "agent " in front of another agent).
std::string sender(const nlohmann::json& payload);
// " (msg:ch42)" or " (msg:3f2a91c0)"; empty without a message id.
std::string msg_tag(const nlohmann::json& payload);
// "ch" and a number unchanged; anything else without hyphens, cut to 8 characters.
std::string link_ref(std::string_view ref);
// One line per linked message, each after a line feed.
std::string linked(const nlohmann::json& payload);
// The images and files attached to a message.
std::string attached(const nlohmann::json& payload);

struct AttachedIds {
    std::vector<Uuid> images{};                             // at most 8
    std::vector<std::pair<Uuid, std::string>> files{};      // at most 8, with their names
    bool operator==(const AttachedIds&) const = default;
};
// The uploads a turn's run sees as images, and the others as files.
AttachedIds attached_ids(const std::vector<nlohmann::json>& payloads);

// The question a message answers, quoted above it; empty when it answers none.
std::string answered_quote(const nlohmann::json& payload);
// The channel's recent history, defused, or "(nothing earlier)".
std::string transcript(const nlohmann::json& payload);
// Where a channel answer lands when the mention was in a thread.
std::string channel_thread_hint(const nlohmann::json& payload);
// "[your last reply was msg:... ("first words...")]" for the agent's recent replies.
std::string last_replies(const std::vector<std::pair<Uuid, std::string>>& replies);
// The last n characters.
std::string tail_chars(std::string_view text, std::size_t n);

// Each line behind "> " (a carriage return before a line feed dropped).
std::string quote_lines(std::string_view text);

}  // namespace nubo::prompts
