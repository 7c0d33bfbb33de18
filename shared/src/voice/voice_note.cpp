#include "shared/src/voice/voice_note.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace nubo::voice
