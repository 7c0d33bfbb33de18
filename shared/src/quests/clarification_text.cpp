#include "shared/src/quests/clarification_text.hpp"

#include "core/text.hpp"
#include "shared/src/quotes/quotes.hpp"

#include <nlohmann/json.hpp>

namespace nubo::quests {

namespace {

std::string text_or(const nlohmann::json& entry, const char* key, std::string_view fallback) {
    if (entry.is_object()) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

const nlohmann::json* array_of(const nlohmann::json& meta, const char* key) {
    if (!meta.is_object()) return nullptr;
    auto it = meta.find(key);
    return it != meta.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::string clarification_exchange(std::optional<std::string_view> request, std::string_view question,
                                   std::string_view answer, const nlohmann::json& answer_meta) {
    std::string out;
    if (request && !core::text::is_blank(*request))
        out = "Original request:\n" + std::string(core::text::trim(*request)) + "\n\n";
    out += "Question:\n" + std::string(core::text::trim(question)) + "\n\n";
    out += "Their answer:\n" + std::string(core::text::trim(answer)) + clarification_answer_resources(answer_meta);
    return out;
}

std::string clarification_answer_resources(const nlohmann::json& meta) {
    std::string out;
    if (auto* attachments = array_of(meta, "attachments")) {
        for (std::size_t i = 0; i < attachments->size() && i < 16; ++i) {
            const auto& a = (*attachments)[i];
            out += "\n[attached file " + text_or(a, "name", "file") + " (" + text_or(a, "mime", "unknown type") +
                   "), upload " + text_or(a, "id", "") + "]";
        }
    }
    if (auto* files = array_of(meta, "files")) {
        std::size_t shown = 0;
        for (std::size_t i = 0; i < files->size() && shown < 8; ++i) {
            const auto& f = (*files)[i];
            if (!f.is_object() || !f.contains("text") || !f["text"].is_string()) continue;
            out += "\n[attached file " + text_or(f, "name", "file") + "]\n```\n" + f["text"].get<std::string>() + "\n```";
            ++shown;
        }
    }
    if (auto* links = array_of(meta, "links")) {
        for (std::size_t i = 0; i < links->size() && i < 8; ++i) {
            const auto& l = (*links)[i];
            out += "\n[linked " + text_or(l, "ref", "") + " from " + text_or(l, "author", "someone") +
                   "]: " + text_or(l, "excerpt", "");
        }
    }
    out += quotes::render(meta);
    out.resize(core::text::offset_after(out, 10'000));
    return out;
}

}  // namespace nubo::quests
