#include "shared/src/redaction/redactor.hpp"

#include "core/utf8.hpp"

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

std::string StreamRedactor::push(std::string_view piece) {
    // NULs go first, as in redact(), so they cannot hide a secret from the search below.
    for (char c : piece)
        if (c != '\0') held_.push_back(c);
    const auto longest = redactor_.longest();
    if (held_.size() <= longest) return {};
    auto cut = held_.size() - longest;
    // A secret that lies across the cut moves the cut to its start; that may uncover another.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& secret : redactor_.secrets()) {
            auto from = cut >= secret.size() ? cut - secret.size() + 1 : 0;
            auto at = held_.find(secret, from);
            if (at != std::string::npos && at < cut) {
                cut = at;
                moved = true;
            }
        }
    }
    cut = core::char_floor(held_, cut);
    auto out = redactor_.redact(std::string_view(held_).substr(0, cut));
    held_.erase(0, cut);
    return out;
}

std::string StreamRedactor::finish() {
    auto out = redactor_.redact(held_);
    held_.clear();
    return out;
}

}  // namespace nubo::redaction
