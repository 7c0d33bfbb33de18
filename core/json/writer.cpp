#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <utility>

#include "core/utf8.hpp"

namespace nubo::core::json {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string repaired;
    if (!core::valid_utf8(text)) {
        repaired = core::repair_utf8(text);
        text = repaired;
    }
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0f];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the value, then laid out as plain decimals where
    // that stays short (up to 16 digits before the point, 5 zeros after it), else with "e".
    char buf[40];
    auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    auto exp_text = sci.substr(e + 1);
    bool negative_exp = exp_text.front() == '-';
    if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
    int exp = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (negative_exp) exp = -exp;

    int length = static_cast<int>(digits.size());
    int point = exp + 1;  // digits before the decimal point
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

void append_signed(std::string& out, std::int64_t value) { out += std::to_string(value); }
void append_unsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_uuid(std::string& out, const Uuid& value) {
    out += '"';
    out += core::to_string(value);
    out += '"';
}

void append_timestamp(std::string& out, Timestamp value) {
    out += '"';
    out += core::to_rfc3339(value);
    out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ObjectWriter::key(std::string_view key) {
    auto& out = buffer();
    if (!first_) out += ',';
    first_ = false;
    append_quoted(out, key);
    out += ':';
}

ObjectWriter& ObjectWriter::string(std::string_view k, std::string_view value) {
    key(k);
    append_quoted(buffer(), value);
    return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view k, std::int64_t value) {
    key(k);
    append_signed(buffer(), value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view k, bool value) {
    key(k);
    buffer() += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view k) {
    key(k);
    buffer() += "null";
    return *this;
}

ObjectWriter& ObjectWriter::string_or_null(std::string_view k, const std::optional<std::string>& value) {
    return value ? string(k, *value) : null(k);
}

ObjectWriter& ObjectWriter::value(std::string_view k, const nlohmann::json& value) {
    key(k);
    append_json(buffer(), value);
    return *this;
}

ObjectWriter& ObjectWriter::uuid(std::string_view k, const Uuid& value) {
    key(k);
    append_uuid(buffer(), value);
    return *this;
}

ObjectWriter& ObjectWriter::uuid(std::string_view k, const std::optional<Uuid>& value) {
    if (!value) return null(k);
    return uuid(k, *value);
}

ObjectWriter& ObjectWriter::timestamp(std::string_view k, Timestamp value) {
    key(k);
    append_timestamp(buffer(), value);
    return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view json_text) {
    key(k);
    buffer() += json_text;
    return *this;
}

std::string ObjectWriter::finish() {
    std::string text = std::exchange(own_, std::string(1, '{'));
    first_ = true;
    text += '}';
    return text;
}

}  // namespace nubo::core::json
