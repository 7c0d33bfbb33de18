#include "shared/src/command_rules/command_rules.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::command_rules {

namespace {

constexpr std::size_t kMaxChars = 200;
constexpr std::size_t kMaxWords = 8;
constexpr std::string_view kShellSymbols = "\n\r$&();<>\\`|";

std::unexpected<RuleError> refuse(std::string_view sentence) {
    return std::unexpected(RuleError::malformed(std::string(sentence)));
}

bool has_white_space(std::string_view word) {
    for (std::size_t i = 0; i < word.size();)
        if (core::text::is_white_space(core::text::next_code_point(word, i))) return true;
    return false;
}

}  // namespace

std::string RuleError::text() const {
    switch (kind) {
        case Kind::malformed: return sentence;
        case Kind::not_your_agent: return "that agent is not yours";
        case Kind::too_many: return "you can have at most " + std::to_string(kMaxRules) + " command rules";
    }
    return sentence;
}

std::expected<std::vector<std::string>, RuleError> parse_rule(std::string_view text) {
    auto rule = core::text::trim(text);
    auto chars = core::text::count_code_points(rule);
    if (chars < 1 || chars > kMaxChars) return refuse("a rule is 1 to 200 characters");
    if (rule.find_first_of(kShellSymbols) != std::string_view::npos)
        return refuse("a rule is a command and its first words, without shell symbols");

    std::vector<std::string> words;
    std::string word;
    bool begun = false;
    char quote = 0;
    for (std::size_t i = 0; i < rule.size();) {
        auto start = i;
        auto c = core::text::next_code_point(rule, i);
        auto bytes = rule.substr(start, i - start);
        if (quote) {
            if (c == static_cast<char32_t>(quote)) {
                quote = 0;
            } else {
                word += bytes;
                begun = true;
            }
        } else if (c == '\'' || c == '"') {
            quote = static_cast<char>(c);
        } else if (core::text::is_white_space(c)) {
            if (begun) words.push_back(std::move(word));
            word.clear();
            begun = false;
        } else {
            word += bytes;
            begun = true;
        }
    }
    if (quote) return refuse("a rule has an unclosed quote");
    if (begun) words.push_back(std::move(word));
    while (!words.empty() && words.back() == "*") words.pop_back();
    if (words.empty() || words.size() > kMaxWords) return refuse("a rule is 1 to 8 words");
    if (words.front().find('*') != std::string::npos) return refuse("a rule must start with the command's name");
    return words;
}

std::string normalized(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        bool quoted = word.find_first_of("'\"") != std::string::npos;
        if (!quoted && !has_white_space(word)) {
            out += word;
            continue;
        }
        // Neither quote can be escaped, so the word goes in as few quoted pieces as can hold it,
        // each in the quote it lacks: a whole word in single quotes unless it holds one. The
        // pieces never outnumber the quoted pieces the rule was written with, so the text does
        // not grow past what was accepted.
        std::size_t start = 0;
        bool single = false, dbl = false;
        auto close = [&](std::size_t end) {
            char q = single ? '"' : '\'';
            out += q;
            out.append(word, start, end - start);
            out += q;
            start = end;
            single = dbl = false;
        };
        for (std::size_t i = 0; i < word.size(); ++i) {
            bool s = word[i] == '\'', d = word[i] == '"';
            if ((s && dbl) || (d && single)) close(i);
            single = single || s;
            dbl = dbl || d;
        }
        close(word.size());
    }
    return out;
}

}  // namespace nubo::command_rules
