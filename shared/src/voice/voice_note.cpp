#include "shared/src/voice/voice_note.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace nubo::voice {

bool spoken(const nlohmann::json& payload) {
    if (!payload.is_object()) return false;
    for (const char* key : {"spoken", "voice"}) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_boolean() && it->get<bool>()) return true;
    }
    return false;
}

std::string with_note(std::string text, const nlohmann::json& payload) {
    if (!spoken(payload) || text.find(kVoiceNote) != std::string::npos) return text;
    text += "\n\n";
    text += kVoiceNote;
    return text;
}

std::optional<std::string> turn_key(std::string_view text) {
    auto key = core::text::first_chars(core::text::trim(text), 64);
    auto allowed = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '_';
    };
    if (key.empty() || !std::all_of(key.begin(), key.end(), allowed)) return std::nullopt;
    return std::string(key);
}

}  // namespace nubo::voice
