#include "core/json/parse.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/json/path.hpp"

namespace nubo::core::json {

struct Document::Impl {
    Value value;
    Position root;
    std::unordered_map<const Value*, Position> positions;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const Value& Document::value() const { return impl_->value; }
Value& Document::value() { return impl_->value; }

Position Document::position_of(const Value& v) const {
    if (&v == &impl_->value) return impl_->root;
    auto it = impl_->positions.find(&v);
    return it == impl_->positions.end() ? Position{} : it->second;
}

namespace {

// Length of the UTF-8 sequence that starts `text`, or 0 when it is not a well-formed one.
std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c < 0x80) return 1;
    if (c < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
    if (c < 0xE0) return cont(1) ? 2 : 0;
    if (c < 0xF0) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // UTF-16 surrogates
        return 3;
    }
    if (c < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// strtod in the "C" locale, whatever the process's locale is.
double c_strtod(const std::string& text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

std::string describe_byte(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return fmt::format("unexpected character '{}'", static_cast<char>(c));
    return fmt::format("unexpected byte 0x{:02X}", c);
}

class Parser {
public:
    Parser(std::string_view text, std::unordered_map<const Value*, Position>& positions, Repeats repeats)
        : repeats_(repeats),
          start_(reinterpret_cast<const unsigned char*>(text.data())),
          p_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(p_ + text.size()),
          line_start_(p_),
          col_at_(p_),
          positions_(positions) {}

    std::optional<ReadError> run(Value& out, Position& root) {
        if (parse_value(out, root)) {
            skip_ws();
            if (p_ != end_) syntax("trailing characters after the value");
        }
        if (error_) return error_;
        return pending_;
    }

    // The offset just past the first value, or none when there is no whole value there.
    std::optional<std::size_t> first_value_end(Value& out, Position& root) {
        if (!parse_value(out, root) || error_) return std::nullopt;
        return static_cast<std::size_t>(p_ - start_);
    }

private:
    struct Step {
        const std::string* key;  // null for an element of an array
        std::size_t index;
    };

    Position here() {
        if (col_at_ < line_start_) {
            col_at_ = line_start_;
            col_ = 1;
        }
        for (; col_at_ < p_; ++col_at_) {
            if ((*col_at_ & 0xC0) != 0x80) ++col_;
        }
        return {line_, col_};
    }

    std::string path() const {
        std::string out(kRootPath);
        for (const auto& s : path_) {
            if (s.key) append_key(out, *s.key);
            else append_index(out, s.index);
        }
        return out;
    }

    bool syntax(std::string reason) {
        if (!error_) error_ = ReadError{ErrorKind::syntax, path(), here(), std::move(reason)};
        return false;
    }

    bool at_end_or_unexpected(std::string_view expected) {
        if (p_ == end_) return syntax(fmt::format("unexpected end of text, expected {}", expected));
        return syntax(fmt::format("{}, expected {}", describe_byte(*p_), expected));
    }

    void skip_ws() {
        while (p_ < end_) {
            unsigned char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else {
                break;
            }
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
            return syntax(fmt::format("invalid literal, expected '{}'", word));
        }
        p_ += word.size();
        return true;
    }

    bool parse_value(Value& out, Position& pos) {
        skip_ws();
        pos = here();
        if (p_ == end_) return at_end_or_unexpected("a value");
        switch (*p_) {
            case '{': return parse_object(out);
            case '[': return parse_array(out);
            case '"': {
                std::string s;
                if (!parse_string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
                return at_end_or_unexpected("a value");
        }
    }

    bool enter() {
        if (++depth_ > kMaxDepth) return syntax(fmt::format("nesting deeper than {} levels", kMaxDepth));
        ++p_;
        skip_ws();
        return true;
    }

    bool parse_object(Value& out) {
        if (!enter()) return false;
        out = Value::object();
        auto& members = *out.get_ptr<Value::object_t*>();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            skip_ws();
            Position key_pos = here();
            if (p_ == end_ || *p_ != '"') return at_end_or_unexpected("a member name in double quotes");
            std::string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (p_ == end_ || *p_ != ':') return at_end_or_unexpected("':' after the member name");
            ++p_;
            path_.push_back({&key, 0});
            auto earlier = members.find(key);
            bool repeated = earlier != members.end();
            if (repeated && repeats_ == Repeats::last_wins) {
                members.erase(earlier);
                repeated = false;
            }
            if (repeated && !pending_) {
                pending_ = ReadError{ErrorKind::data, path(), key_pos,
                                     duplicate_field(key)};
            }
            Value child;
            Position child_pos;
            if (!parse_value(child, child_pos)) return false;
            path_.pop_back();
            if (!repeated) {
                auto it = members.emplace(std::move(key), std::move(child)).first;
                positions_.insert_or_assign(&it->second, child_pos);
            }
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                break;
            }
            return at_end_or_unexpected("',' or '}'");
        }
        --depth_;
        return true;
    }

    bool parse_array(Value& out) {
        if (!enter()) return false;
        out = Value::array();
        auto& items = *out.get_ptr<Value::array_t*>();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return true;
        }
        // Elements move while the vector grows; their positions are filed once it is complete.
        std::vector<Position> item_positions;
        for (;;) {
            path_.push_back({nullptr, items.size()});
            Value child;
            Position child_pos;
            if (!parse_value(child, child_pos)) return false;
            path_.pop_back();
            items.push_back(std::move(child));
            item_positions.push_back(child_pos);
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                break;
            }
            return at_end_or_unexpected("',' or ']'");
        }
        for (std::size_t i = 0; i < items.size(); ++i) positions_.insert_or_assign(&items[i], item_positions[i]);
        --depth_;
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        if (end_ - p_ < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = p_[i];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return v;
    }

    bool parse_escape(std::string& out) {
        ++p_;  // the backslash
        if (p_ == end_) return syntax("unexpected end of text inside a string");
        unsigned char c = *p_++;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default:
                --p_;
                return syntax("invalid escape in a string");
        }
        auto unit = hex4();
        if (!unit) return syntax("invalid \\u escape in a string");
        std::uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate in a \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return syntax("lone high surrogate in a \\u escape");
            p_ += 2;
            auto low = hex4();
            if (!low) return syntax("invalid \\u escape in a string");
            if (*low < 0xDC00 || *low > 0xDFFF) return syntax("lone high surrogate in a \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    bool parse_string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            const unsigned char* run = p_;
            while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return syntax("unexpected end of text inside a string");
            unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!parse_escape(out)) return false;
            } else if (c < 0x20) {
                return syntax("control character in a string must be escaped");
            } else {
                auto rest = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_));
                std::size_t n = utf8_sequence_length(rest);
                if (n == 0) return syntax("invalid UTF-8 in a string");
                out.append(rest.substr(0, n));
                p_ += n;
            }
        }
    }

    bool digit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

    bool parse_number(Value& out) {
        const unsigned char* start = p_;
        bool negative = *p_ == '-';
        if (negative) ++p_;
        if (!digit()) return at_end_or_unexpected("a digit");
        if (*p_ == '0') {
            ++p_;
            if (digit()) return syntax("a number must not start with 0");
        } else {
            while (digit()) ++p_;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digit()) return at_end_or_unexpected("a digit after the decimal point");
            while (digit()) ++p_;
            integral = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return at_end_or_unexpected("a digit in the exponent");
            while (digit()) ++p_;
            integral = false;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        // Like nlohmann::json's own parser: integers that fit are kept exactly, signed when
        // negative and unsigned otherwise; the rest become doubles.
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow gives the nearest tiny value or zero; overflow is refused.
            d = c_strtod(std::string(first, last));
            if (std::isinf(d)) {
                p_ = start;
                return syntax("number out of range");
            }
        } else if (r.ec != std::errc{} || r.ptr != last) {
            p_ = start;
            return syntax("invalid number");
        }
        out = d;
        return true;
    }

    Repeats repeats_;
    const unsigned char* start_;
    const unsigned char* p_;
    const unsigned char* end_;
    std::size_t line_ = 1;
    const unsigned char* line_start_;
    const unsigned char* col_at_;
    std::size_t col_ = 1;
    std::size_t depth_ = 0;
    std::vector<Step> path_;
    std::unordered_map<const Value*, Position>& positions_;
    std::optional<ReadError> error_;
    // A repeated member: reported unless the text turns out not to be JSON at all.
    std::optional<ReadError> pending_;
};

}  // namespace

ReadResult<Document> parse(std::string_view text, Repeats repeats) {
    Document doc;
    Parser parser(text, doc.impl_->positions, repeats);
    if (auto error = parser.run(doc.impl_->value, doc.impl_->root)) return std::unexpected(std::move(*error));
    return doc;
}

std::optional<std::size_t> value_end(std::string_view text) {
    std::unordered_map<const Value*, Position> positions;
    Value value;
    Position root;
    return Parser(text, positions, Repeats::last_wins).first_value_end(value, root);
}

}  // namespace nubo::core::json
