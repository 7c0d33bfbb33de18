#include "shared/src/quotes/quotes.hpp"

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "shared/src/canvas/quote_source.hpp"
#include "shared/src/outside/outside.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace nubo::quotes {

namespace {

constexpr std::size_t kMaxRef = 36;

bool hex_or_dash(char c) { return c == '-' || std::isxdigit(static_cast<unsigned char>(c)); }

bool id_ref(std::string_view rest) {
    return !rest.empty() && rest.size() <= kMaxRef && std::all_of(rest.begin(), rest.end(), hex_or_dash);
}

bool whole_uuid(std::string_view rest) { return rest.size() == 36 && core::parse_uuid(rest).has_value(); }

// Whether the source is one of the reference forms. The first prefix that fits decides, so
// "msg:ch" with letters after it is no "msg:" reference either.
bool known_source(std::string_view source) {
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!source.starts_with(prefix)) return std::nullopt;
        return source.substr(prefix.size());
    };
    if (auto rest = rest_after("msg:ch"))
        return !rest->empty() && rest->size() <= kMaxRef &&
               std::all_of(rest->begin(), rest->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (auto rest = rest_after("msg:")) return id_ref(*rest);
    if (auto rest = rest_after("report:")) {
        if (rest->find('#') != std::string_view::npos) return canvas::quote_source(source).has_value();
        return id_ref(*rest);
    }
    for (std::string_view prefix : {"todo:", "quest:", "agent:"})
        if (auto rest = rest_after(prefix)) return id_ref(*rest);
    if (auto rest = rest_after("practice:"))
        return id_ref(*rest) && std::count_if(rest->begin(), rest->end(), [](char c) { return c != '-'; }) >= 8;
    for (std::string_view prefix : {"team:", "list:", "challenge:", "course:"})
        if (auto rest = rest_after(prefix)) return whole_uuid(*rest);
    return false;
}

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

std::optional<nlohmann::json> clean(const std::optional<nlohmann::json>& quote) {
    if (!quote || !quote->is_object()) return std::nullopt;
    auto text = member_text(*quote, "text");
    if (text.empty()) return std::nullopt;
    nlohmann::json out = {{"text", std::string(core::text::first_chars(text, kTextLimit))}};
    if (auto label = member_text(*quote, "label"); !label.empty())
        out["label"] = std::string(core::text::first_chars(label, kLabelLimit));
    if (auto source = member_text(*quote, "source"); known_source(source)) out["source"] = source;
    auto context = std::string(core::text::first_chars(member_text(*quote, "context"), kContextLimit));
    if (!context.empty() && context != out["text"].get_ref<const std::string&>()) out["context"] = context;
    return out;
}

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
