#include "core/http/params.hpp"

namespace nubo::core::http {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

Result<std::string> percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return fail("malformed percent escape");
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return fail("malformed percent escape");
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (!valid_utf8(out)) return fail("text is not UTF-8");
    return out;
}

template <>
Result<Uuid> parse_text<Uuid>(std::string_view text) {
    if (auto id = parse_uuid(text)) return *id;
    return fail("not a UUID: \"" + std::string(text) + "\"");
}

template <>
Result<bool> parse_text<bool>(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return fail("not a boolean: \"" + std::string(text) + "\"");
}

template <>
Result<double> parse_text<double>(std::string_view text) {
    double value{};
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return fail("not a number: \"" + std::string(text) + "\"");
    return value;
}

}  // namespace nubo::core::http
