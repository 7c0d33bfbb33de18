#include "shared/src/command_rules/lexer.hpp"

#include <optional>

namespace nubo::command_rules {

namespace {

constexpr std::string_view kTooLong = "is too long to check";
constexpr std::string_view kUnclosedQuote = "has an unclosed quote";
constexpr std::string_view kUnclosedBackquote = "has an unclosed backquote";
constexpr std::string_view kUnclosedBracket = "has an unclosed bracket";
constexpr std::string_view kTooDeep = "nests commands too deeply to check";
constexpr std::string_view kInRedirection = "ends in the middle of a redirection";

using Failure = std::unexpected<std::string>;
Failure failure(std::string_view phrase) { return Failure(std::string(phrase)); }

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The word being built. Unquoted glob characters and brace lists are tracked apart from the
// text: the shell would expand them, so the word's real text is only known when it runs.
struct WordState {
    Word word;
    bool begun = false;
    bool bracket_open = false;  // an unquoted "[" waiting for its "]"
    int brace_depth = 0;        // unquoted "{" not yet closed
    bool brace_list = false;    // a "," or ".." inside an unquoted "{"

    void unquoted(char c) {
        if (c == '*' || c == '?') word.dynamic = true;
        else if (c == '[') bracket_open = true;
        else if (c == ']' && bracket_open) word.dynamic = true;
        else if (c == '{') ++brace_depth;
        else if (c == ',' && brace_depth > 0) brace_list = true;
        else if (c == '.' && brace_depth > 0 && word.literal.ends_with('.')) brace_list = true;
        else if (c == '}' && brace_depth > 0) {
            --brace_depth;
            if (brace_list) word.dynamic = true;
        }
    }
    void clear() { *this = WordState{}; }
};

class Lexer {
public:
    Lexer(std::string_view script, std::size_t depth, std::vector<Command>& nested)
        : s_(script), depth_(depth), nested_(nested) {}

    std::expected<std::vector<Command>, std::string> run();

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_;
    std::vector<Command>& nested_;

    WordState w_;
    Command command_;
    std::vector<Command> top_;
    std::vector<std::string> delimiters_;
    bool heredoc_pending_ = false;
    bool target_pending_ = false;

    bool at_end() const { return pos_ >= s_.size(); }
    std::optional<char> peek(std::size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? std::optional<char>(s_[pos_ + ahead]) : std::nullopt;
    }

    void end_word();
    void end_command();
    void skip_heredocs();
    std::expected<std::string, std::string> balanced(char open, char close);
    std::expected<std::string, std::string> backquoted();
    std::expected<void, std::string> dollar();
    std::expected<void, std::string> nested(std::string_view text);
    std::expected<void, std::string> single_quoted();
    std::expected<void, std::string> double_quoted();
    std::expected<void, std::string> redirection(char op);
};

void Lexer::end_word() {
    if (!w_.begun) return;
    if (heredoc_pending_) {
        auto text = std::string_view(w_.word.literal);
        auto first = text.find_first_not_of("'\"");
        text = first == std::string_view::npos ? std::string_view() : text.substr(first);
        auto last = text.find_last_not_of("'\"");
        text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
        delimiters_.emplace_back(text);
        heredoc_pending_ = false;
    } else if (target_pending_) {
        target_pending_ = false;
    } else {
        command_.push_back(std::move(w_.word));
    }
    w_.clear();
}

void Lexer::end_command() {
    if (!command_.empty()) top_.push_back(std::move(command_));
    command_.clear();
}

void Lexer::skip_heredocs() {
    for (const auto& delimiter : delimiters_) {
        while (!at_end()) {
            auto newline = s_.find('\n', pos_);
            auto line = s_.substr(pos_, newline == std::string_view::npos ? std::string_view::npos : newline - pos_);
            pos_ = newline == std::string_view::npos ? s_.size() : newline + 1;
            auto tabs = line.find_first_not_of('\t');
            line = tabs == std::string_view::npos ? std::string_view() : line.substr(tabs);
            if (line == delimiter) break;
        }
    }
    delimiters_.clear();
}

std::expected<std::string, std::string> Lexer::balanced(char open, char close) {
    std::string text;
    int count = 1;
    while (!at_end()) {
        char c = s_[pos_++];
        if (c == '\\') {
            text += c;
            if (!at_end()) text += s_[pos_++];
        } else if (c == '\'') {
            text += c;
            while (!at_end()) {
                char q = s_[pos_++];
                text += q;
                if (q == '\'') break;
            }
        } else if (c == '"') {
            text += c;
            while (!at_end()) {
                char q = s_[pos_++];
                text += q;
                if (q == '\\' && !at_end()) text += s_[pos_++];
                else if (q == '"') break;
            }
        } else if (c == open) {
            ++count;
            text += c;
        } else if (c == close) {
            if (--count == 0) return text;
            text += c;
        } else {
            text += c;
        }
    }
    return failure(kUnclosedBracket);
}

std::expected<std::string, std::string> Lexer::backquoted() {
    std::string text;
    while (!at_end()) {
        char c = s_[pos_++];
        if (c == '`') return text;
        if (c == '\\') {
            if (at_end()) break;
            text += s_[pos_++];
        } else {
            text += c;
        }
    }
    return failure(kUnclosedBackquote);
}

std::expected<void, std::string> Lexer::nested(std::string_view text) {
    if (depth_ >= kMaxDepth) return failure(kTooDeep);
    auto inner = extract(text, depth_ + 1);
    if (!inner) return std::unexpected(std::move(inner.error()));
    for (auto& c : *inner) nested_.push_back(std::move(c));
    return {};
}

bool holds_substitution(std::string_view text) {
    return text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos;
}

std::expected<void, std::string> Lexer::dollar() {
    bool was_dynamic = w_.word.dynamic;
    w_.word.dynamic = true;
    w_.begun = true;
    auto next = peek();
    if (next == '\'') {
        ++pos_;
        while (!at_end()) {
            char c = s_[pos_++];
            if (c == '\\') {
                if (!at_end()) ++pos_;
            } else if (c == '\'') {
                break;
            }
        }
    } else if (next == '(' && peek(1) == '(') {
        pos_ += 2;
        auto text = balanced('(', ')');
        if (!text) return std::unexpected(std::move(text.error()));
        if (peek() == ')') ++pos_;
        if (holds_substitution(*text)) return nested(*text);
    } else if (next == '(') {
        ++pos_;
        auto text = balanced('(', ')');
        if (!text) return std::unexpected(std::move(text.error()));
        return nested(*text);
    } else if (next == '{') {
        ++pos_;
        auto text = balanced('{', '}');
        if (!text) return std::unexpected(std::move(text.error()));
        if (holds_substitution(*text)) return nested(*text);
    } else if (next && name_char(*next)) {
        while (!at_end() && name_char(s_[pos_])) ++pos_;
    } else if (next && std::string_view("!#$*-?@").find(*next) != std::string_view::npos) {
        ++pos_;
    } else {
        w_.word.literal += '$';
        w_.word.dynamic = was_dynamic;
    }
    return {};
}

std::expected<void, std::string> Lexer::single_quoted() {
    auto close = s_.find('\'', pos_);
    if (close == std::string_view::npos) return failure(kUnclosedQuote);
    w_.word.literal.append(s_.substr(pos_, close - pos_));
    pos_ = close + 1;
    w_.begun = true;
    return {};
}

std::expected<void, std::string> Lexer::double_quoted() {
    w_.begun = true;
    while (!at_end()) {
        char c = s_[pos_++];
        if (c == '"') return {};
        if (c == '$') {
            if (auto d = dollar(); !d) return d;
        } else if (c == '\\') {
            if (!at_end()) w_.word.literal += s_[pos_++];
        } else if (c == '`') {
            w_.word.dynamic = true;
            auto text = backquoted();
            if (!text) return std::unexpected(std::move(text.error()));
            if (auto n = nested(*text); !n) return n;
        } else {
            w_.word.literal += c;
        }
    }
    return failure(kUnclosedQuote);
}

std::expected<void, std::string> Lexer::redirection(char op) {
    if (peek() == '(') {  // process substitution: a word of its own that runs a script
        ++pos_;
        auto text = balanced('(', ')');
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto n = nested(*text); !n) return n;
        w_.word.dynamic = true;
        w_.begun = true;
        return {};
    }
    bool digits = !w_.word.dynamic && w_.word.literal.find_first_not_of("0123456789") == std::string::npos;
    if (w_.begun && digits) w_.clear();
    else end_word();
    if (op == '<' && peek() == '<' && peek(1) == '<') {
        pos_ += 2;
        target_pending_ = true;
    } else if (op == '<' && peek() == '<') {
        ++pos_;
        if (peek() == '-') ++pos_;
        heredoc_pending_ = true;
    } else {
        while (!at_end() && std::string_view("&<>|").find(s_[pos_]) != std::string_view::npos) ++pos_;
        char before = s_[pos_ - 1];
        auto next = peek();
        if (before == '&' && next && *next >= '0' && *next <= '9') {
            while (!at_end() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '-')) ++pos_;
        } else if (before == '&' && next == '-') {
            ++pos_;
        } else {
            target_pending_ = true;
        }
    }
    return {};
}

std::expected<std::vector<Command>, std::string> Lexer::run() {
    while (!at_end()) {
        char c = s_[pos_++];
        switch (c) {
            case ' ':
            case '\t': end_word(); break;
            case '\n':
                end_word();
                end_command();
                skip_heredocs();
                break;
            case ';':
            case '&':
            case '|':
            case '(':
            case ')':
                end_word();
                end_command();
                break;
            case '#':
                if (w_.begun) {
                    w_.word.literal += '#';
                } else {
                    auto newline = s_.find('\n', pos_);
                    pos_ = newline == std::string_view::npos ? s_.size() : newline;
                }
                break;
            case '\'':
                if (auto r = single_quoted(); !r) return std::unexpected(std::move(r.error()));
                break;
            case '"':
                if (auto r = double_quoted(); !r) return std::unexpected(std::move(r.error()));
                break;
            case '\\':
                if (at_end()) break;
                if (s_[pos_] == '\n') {
                    ++pos_;
                    break;
                }
                w_.word.literal += s_[pos_++];
                w_.begun = true;
                break;
            case '$':
                if (auto r = dollar(); !r) return std::unexpected(std::move(r.error()));
                break;
            case '`': {
                w_.word.dynamic = true;
                w_.begun = true;
                auto text = backquoted();
                if (!text) return std::unexpected(std::move(text.error()));
                if (auto n = nested(*text); !n) return std::unexpected(std::move(n.error()));
                break;
            }
            case '<':
            case '>':
                if (auto r = redirection(c); !r) return std::unexpected(std::move(r.error()));
                break;
            default:
                w_.unquoted(c);
                w_.word.literal += c;
                w_.begun = true;
        }
    }
    end_word();
    end_command();
    if (heredoc_pending_ || target_pending_) return failure(kInRedirection);
    std::vector<Command> out = std::move(nested_);
    for (auto& c : top_) out.push_back(std::move(c));
    return out;
}

}  // namespace

std::expected<std::vector<Command>, std::string> extract(std::string_view script, std::size_t depth) {
    if (script.size() > kMaxScriptBytes) return failure(kTooLong);
    std::vector<Command> nested;
    return Lexer(script, depth, nested).run();
}

}  // namespace nubo::command_rules
