#include "shared/src/kit/masking.hpp"

#include "core/text.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/sealed_definition.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace nubo::kit {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 6> kSecretWords = {"token",  "key",    "secret",
                                                         "password", "bearer", "authorization"};
constexpr std::size_t kLeastRun = 20;

bool run_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool long_run(std::string_view piece) {
    if (piece.size() < kLeastRun) return false;
    bool letter = false, digit = false;
    for (char c : piece) {
        if (!run_char(c)) return false;
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '-' && c != '.' && c != '_') letter = true;
    }
    return letter && digit;
}

// "${secret:NAME}" alone, with blanks around it at most.
bool whole_reference(const Json& value) {
    if (!value.is_string()) return false;
    auto text = core::text::trim(value.get_ref<const std::string&>());
    return text.starts_with("${secret") && text.size() > 8 && text[8] == ':' && text.ends_with('}') &&
           text.find("${") == text.rfind("${");
}

bool only_references(const Json& definition, std::string_view key) {
    auto found = definition.find(key);
    if (found == definition.end() || found->is_null()) return true;
    if (!found->is_object()) return false;
    for (const auto& [name, value] : found->items())
        if (!whole_reference(value)) return false;
    return true;
}

void hide_values(Json& definition, std::string_view key) {
    auto found = definition.find(key);
    if (found == definition.end() || !found->is_object()) return;
    for (auto& [name, value] : found->items()) value = kHidden;
}

constexpr std::array<std::string_view, 10> kSecretNameWords = {"token",   "key",     "secret", "pass",   "auth",
                                                               "credential", "cookie", "session", "bearer", "private"};
constexpr std::size_t kMostPlainSetting = 512;

bool holds_reference(std::string_view text) { return text.find(environment::kSecretMarker) != std::string_view::npos; }

bool plain_setting(std::string_view name, std::string_view value) {
    auto lower = core::text::lower_ascii(name);
    for (auto word : kSecretNameWords)
        if (lower.find(word) != std::string::npos) return false;
    return value.size() <= kMostPlainSetting && !looks_secret(value);
}

// An argument shown hidden: a whole sealed value as the long run it was, else through its separator.
std::string hidden_arg(std::string_view text) {
    return text.starts_with(kSealedMarker) ? std::string(kHidden) : mask_text(text);
}

bool set_if_changed(Json& slot, Json value) {
    if (slot == value) return false;
    slot = std::move(value);
    return true;
}

}  // namespace

bool looks_secret(std::string_view text) {
    if (text.find(kSealedMarker) != std::string_view::npos) return true;
    if (text.find(environment::kSecretMarker) != std::string_view::npos) return false;
    auto lower = core::text::lower_ascii(text);
    bool names_secret = false;
    for (auto word : kSecretWords) names_secret = names_secret || lower.find(word) != std::string::npos;
    if (names_secret && text.find_first_of(":=") != std::string_view::npos) return true;
    auto cut = text.find_last_of("= ");
    return long_run(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::string mask_text(std::string_view text) {
    auto cut = text.find_first_of("=:");
    if (cut == std::string_view::npos) return std::string(kHidden);
    return std::string(text.substr(0, cut + 1)) + std::string(kHidden);
}

Result<std::string> rewrite_url_secrets(std::string_view url, const UrlSecret& secret) {
    auto question = url.find('?');
    auto base = url.substr(0, question);
    std::string out(base);
    if (auto scheme = base.find("://"); scheme != std::string_view::npos) {
        auto start = scheme + 3;
        auto slash = base.find('/', start);
        auto authority = base.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            out = std::string(base.substr(0, start)) + NUBO_TRY(secret(authority.substr(0, at))) +
                  std::string(base.substr(start + at));
    }
    if (question == std::string_view::npos) return out;
    out += '?';
    auto query = url.substr(question + 1);
    for (std::size_t start = 0;;) {
        auto amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (auto eq = piece.find('='); eq != std::string_view::npos)
            out += std::string(piece.substr(0, eq + 1)) + NUBO_TRY(secret(piece.substr(eq + 1)));
        else out += piece;
        if (amp == std::string_view::npos) break;
        out += '&';
        start = amp + 1;
    }
    return out;
}

std::string mask_url(std::string_view url) {
    auto hide = [](std::string_view) -> Result<std::string> { return std::string(kHidden); };
    return *rewrite_url_secrets(url, hide);
}

Json masked_definition(const Json& definition) {
    Json out = definition;
    if (!out.is_object()) return out;
    hide_values(out, "env");
    hide_values(out, "headers");
    if (auto args = out.find("args"); args != out.end() && args->is_array()) {
        for (auto& arg : *args) {
            if (!arg.is_string() || !looks_secret(arg.get_ref<const std::string&>())) continue;
            const auto& text = arg.get_ref<const std::string&>();
            arg = hidden_arg(text);
        }
    }
    if (auto url = out.find("url"); url != out.end() && url->is_string())
        *url = mask_url(url->get_ref<const std::string&>());
    return out;
}

bool mask_definition(Json& definition) {
    if (!definition.is_object()) return false;
    bool changed = false;
    if (auto env = definition.find("env"); env != definition.end() && env->is_object()) {
        for (auto& [name, value] : env->items()) {
            bool hide = !value.is_string() || (!value.get_ref<const std::string&>().empty() &&
                                               !holds_reference(value.get_ref<const std::string&>()) &&
                                               !plain_setting(name, value.get_ref<const std::string&>()));
            if (hide) changed |= set_if_changed(value, std::string(kHidden));
        }
    }
    if (auto headers = definition.find("headers"); headers != definition.end() && headers->is_object()) {
        for (auto& [name, value] : headers->items()) {
            bool hide = !value.is_string() || (!value.get_ref<const std::string&>().empty() &&
                                               !holds_reference(value.get_ref<const std::string&>()));
            if (hide) changed |= set_if_changed(value, std::string(kHidden));
        }
    }
    if (auto args = definition.find("args"); args != definition.end() && args->is_array()) {
        for (auto& arg : *args) {
            if (!arg.is_string()) continue;
            const auto& text = arg.get_ref<const std::string&>();
            if (looks_secret(text) && !holds_reference(text)) changed |= set_if_changed(arg, hidden_arg(text));
        }
    }
    if (auto url = definition.find("url"); url != definition.end() && url->is_string())
        changed |= set_if_changed(*url, mask_url(url->get_ref<const std::string&>()));
    return changed;
}

bool keyless_definition(const Json& definition) {
    if (!definition.is_object()) return true;
    if (!only_references(definition, "env") || !only_references(definition, "headers")) return false;
    if (auto args = definition.find("args"); args != definition.end() && args->is_array()) {
        for (const auto& arg : *args)
            if (arg.is_string() && looks_secret(arg.get_ref<const std::string&>())) return false;
    }
    if (auto url = definition.find("url"); url != definition.end() && url->is_string()) {
        const auto& text = url->get_ref<const std::string&>();
        if (mask_url(text) != text) return false;
    }
    return true;
}

}  // namespace nubo::kit
