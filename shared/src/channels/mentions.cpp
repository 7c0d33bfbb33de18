#include "shared/src/channels/mentions.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::channels {

namespace {

using core::text::is_alphanumeric;

// The characters of a text with the byte offset where each starts; `at.back()` is the size.
struct Chars {
    std::vector<char32_t> c;
    std::vector<std::size_t> at;

    explicit Chars(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            at.push_back(i);
            c.push_back(core::text::next_code_point(text, i));
        }
        at.push_back(text.size());
    }
    std::size_t size() const { return c.size(); }
};

bool joiner(char32_t c) { return c == U'-' || c == U'.' || c == U'_'; }

// Lower case one character at a time, so that a window of the text lines up with the pattern.
std::string lower_each(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto start = i;
        core::text::next_code_point(text, i);
        out += core::text::lower(text.substr(start, i - start));
    }
    return out;
}

bool starts_mention(const Chars& chars, std::size_t i) {
    return chars.c[i] == U'@' && (i == 0 || !is_alphanumeric(chars.c[i - 1]));
}

}  // namespace

std::string handle(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto start = i;
        if (is_alphanumeric(core::text::next_code_point(text, i))) kept.append(text.substr(start, i - start));
    }
    return core::text::lower(kept);
}

std::string person_handle(std::string_view name) {
    std::string out;
    for (auto word : core::text::words(name)) {
        auto h = handle(word);
        if (h.empty()) continue;
        if (!out.empty()) out += '-';
        out += h;
    }
    return out;
}

std::vector<std::string> mention_tokens(std::string_view text) {
    Chars chars(text);
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!starts_mention(chars, i) || i + 1 >= chars.size()) {
            ++i;
            continue;
        }
        auto j = i + 1;
        while (j < chars.size() && (is_alphanumeric(chars.c[j]) || joiner(chars.c[j]))) ++j;
        if (j == i + 1) {
            ++i;
            continue;
        }
        tokens.push_back(handle(text.substr(chars.at[i + 1], chars.at[j] - chars.at[i + 1])));
        i = j;
    }
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

std::optional<std::string> broadcast_token(const std::vector<std::string>& tokens) {
    for (const char* word : {"channel", "here"})
        if (std::find(tokens.begin(), tokens.end(), word) != tokens.end()) return std::string(word);
    return std::nullopt;
}

std::string spell_out_mentions(std::string_view text, std::vector<NamePair> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const NamePair& a, const NamePair& b) { return a.name.size() > b.name.size(); });
    std::string current(text);
    for (const auto& pair : pairs) {
        auto name = core::text::trim(pair.name);
        // A blank name would turn every lone "@" into a mention.
        if (name.empty()) continue;
        auto pattern = "@" + lower_each(name);
        auto pattern_chars = core::text::count_code_points(pattern);
        Chars chars(current);
        std::string out;
        out.reserve(current.size());
        std::size_t i = 0;
        while (i < chars.size()) {
            auto end = i + pattern_chars;
            if (starts_mention(chars, i) && end <= chars.size() &&
                lower_each(std::string_view(current).substr(chars.at[i], chars.at[end] - chars.at[i])) == pattern &&
                (end == chars.size() || !is_alphanumeric(chars.c[end]))) {
                out += '@';
                out += pair.handle;
                i = end;
                continue;
            }
            out.append(current, chars.at[i], chars.at[i + 1] - chars.at[i]);
            ++i;
        }
        current = std::move(out);
    }
    return current;
}

std::vector<Uuid> first_name_mentions(const std::vector<std::string>& tokens, const std::vector<PersonEntry>& people,
                                      const std::set<std::string>& taken) {
    std::vector<Uuid> out;
    for (const auto& token : tokens) {
        if (token.empty() || taken.contains(token)) continue;
        std::optional<Uuid> only;
        int matches = 0;
        for (const auto& person : people) {
            if (!person.name) continue;
            auto words = core::text::words(*person.name);
            if (words.empty() || handle(words.front()) != token) continue;
            only = person.id;
            ++matches;
        }
        if (matches == 1 && std::find(out.begin(), out.end(), *only) == out.end()) out.push_back(*only);
    }
    return out;
}

}  // namespace nubo::channels
