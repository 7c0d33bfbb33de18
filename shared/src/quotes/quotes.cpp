#include "shared/src/quotes/quotes.hpp"

#include "core/text.hpp"
#include "shared/src/outside/outside.hpp"

#include <nlohmann/json.hpp>

namespace nubo::quotes {

namespace {

std::string member_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(core::text::trim(it->get_ref<const std::string&>()));
}

// Each line of the defused text behind "> ".
std::string block(std::string_view text) {
    auto safe = outside::defused(text);
    std::string out = "> ";
    for (char c : safe) {
        out += c;
        if (c == '\n') out += "> ";
    }
    return out;
}

}  // namespace

std::string render(const nlohmann::json& payload) {
    if (!payload.is_object()) return {};
    auto q = payload.find("quote");
    if (q == payload.end() || !q->is_object()) return {};
    auto text = member_text(*q, "text");
    if (text.empty()) return {};
    auto label = member_text(*q, "label");
    auto source = member_text(*q, "source");
    std::string from;
    if (!label.empty() && !source.empty()) from = " from " + outside::one_line(label, 120) + " (" + source + ")";
    else if (!label.empty()) from = " from " + outside::one_line(label, 120);
    else if (!source.empty()) from = " from " + source;
    std::string out = "(they selected and quoted this" + from + "; their message is about it)\n" + block(text) + "\n";
    auto context = member_text(*q, "context");
    if (!context.empty()) out += "(the text around the quote, for context)\n" + block(context) + "\n";
    out += "\n";
    return out;
}

}  // namespace nubo::quotes
