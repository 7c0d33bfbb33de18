#include "shared/src/vault_refs/reference.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace nubo::vault_refs {

namespace {

bool ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 128; }

bool valid_segment(std::string_view s) {
    if (core::text::trim(s).empty() || s == "." || s == ".." || s.starts_with('-')) return false;
    return std::ranges::all_of(s, [](char c) { return ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_'; });
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

bool valid_vault_reference(std::string_view text) {
    if (text.size() > 512 || text != core::text::trim(text) || !text.starts_with("op://")) return false;
    text.remove_prefix(5);
    auto question = text.find('?');
    auto path = text.substr(0, question);
    std::size_t segments = 0;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        if (!valid_segment(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start))) return false;
        ++segments;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments < 3 || segments > 4) return false;
    if (question == std::string_view::npos) return true;
    auto query = text.substr(question + 1);
    auto eq = query.find('=');
    if (eq == std::string_view::npos) return false;
    auto key = query.substr(0, eq);
    auto value = query.substr(eq + 1);
    if (key != "ssh-format" && key != "attribute") return false;
    return !value.empty() && std::ranges::all_of(value, [](char c) { return ascii_alnum(c) || c == '-'; });
}

std::string explain(std::string_view error_output) {
    std::string lower(error_output);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (contains_any(lower, {"isn't an item", "isn't a vault", "isn't a field", "could not find", "not found", "no item",
                             "invalid secret reference"}))
        return "1Password has no vault, item or field at that reference. Check the reference in Settings > Keys.";
    if (contains_any(lower, {"locked", "sign in", "signin", "signed in", "authoriz", "unauthenticated", "connect",
                             "session", "biometric", "integration"}))
        return "1Password is locked or op is not signed in. Unlock the 1Password app on this Mac and turn on "
               "Integrate with 1Password CLI (Settings > Developer).";
    return "op read failed. Check the reference and that 1Password is unlocked on this Mac.";
}

Error failure(std::string_view name, std::string_view reason) {
    return Error("Vault reference for " + std::string(name) + " could not be read: " + std::string(reason));
}

}  // namespace nubo::vault_refs
