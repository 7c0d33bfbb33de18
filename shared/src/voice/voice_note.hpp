#pragma once
// Messages that people said out loud: the answer is read out to them, so it is written for the ear.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::voice {

inline constexpr std::string_view kVoiceNote =
    "[voice] They said this out loud and will hear your answer read aloud. Answer for the ear: one to three "
    "short spoken sentences, plain words, no markdown, tables, code blocks, links or long lists. Say numbers, "
    "names and times the way you would say them out loud. If there is a lot to say, give the gist and offer to "
    "put the details in the chat or a thread.";

// The payload's "spoken" or "voice" is true.
bool spoken(const nlohmann::json& payload);
// The text, a blank line and the voice note for a spoken message (unless the note is already there).
std::string with_note(std::string text, const nlohmann::json& payload);
// The name of one spoken turn, so that it is handled once: the trimmed text's first 64
// characters when they are all ASCII letters, digits, "-", ".", ":" or "_"; else none.
std::optional<std::string> turn_key(std::string_view text);

}  // namespace nubo::voice
