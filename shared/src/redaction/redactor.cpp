#include "shared/src/redaction/redactor.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::redaction {

Redactor::Redactor() : secrets_(std::make_shared<const std::vector<std::string>>()) {}

Redactor::Redactor(std::span<const std::string> secrets) {
    std::vector<std::string> kept;
    for (const auto& s : secrets)
        if (s.size() > 3) kept.push_back(s);
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        return a < b;
    });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    secrets_ = std::make_shared<const std::vector<std::string>>(std::move(kept));
}

Redactor Redactor::extended(const std::map<std::string, std::string>& named,
                            const std::map<std::string, std::string>& more) const {
    std::vector<std::string> all = *secrets_;
    for (const auto* map : {&named, &more})
        for (const auto& [name, value] : *map) all.push_back(value);
    return Redactor(all);
}

std::string Redactor::redact(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0') out.push_back(c);
    for (const auto& secret : *secrets_) core::text::replace_all(out, secret, kRedacted);
    return out;
}

std::string Redactor::clip(std::string_view text, std::size_t chars) const {
    return std::string(core::text::first_chars(redact(text), chars));
}

}  // namespace nubo::redaction
