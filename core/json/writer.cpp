#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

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

void ObjectWriter::key(std::string_view key) {
    if (out_.size() > 1) out_ += ',';
    append_quoted(out_, key);
    out_ += ':';
}

ObjectWriter& ObjectWriter::string(std::string_view k, std::string_view value) {
    key(k);
    append_quoted(out_, value);
    return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view k, std::int64_t value) {
    key(k);
    out_ += std::to_string(value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view k, bool value) {
    key(k);
    out_ += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view k) {
    key(k);
    out_ += "null";
    return *this;
}

ObjectWriter& ObjectWriter::string_or_null(std::string_view k, const std::optional<std::string>& value) {
    return value ? string(k, *value) : null(k);
}

ObjectWriter& ObjectWriter::value(std::string_view k, const nlohmann::json& value) {
    key(k);
    out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
}

ObjectWriter& ObjectWriter::uuid(std::string_view k, const Uuid& value) {
    key(k);
    out_ += '"';
    out_ += core::to_string(value);
    out_ += '"';
    return *this;
}

ObjectWriter& ObjectWriter::uuid(std::string_view k, const std::optional<Uuid>& value) {
    if (!value) return null(k);
    return uuid(k, *value);
}

ObjectWriter& ObjectWriter::timestamp(std::string_view k, Timestamp value) {
    key(k);
    out_ += '"';
    out_ += core::to_rfc3339(value);
    out_ += '"';
    return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view json_text) {
    key(k);
    out_ += json_text;
    return *this;
}

std::string ObjectWriter::finish() {
    std::string text = std::exchange(out_, std::string(1, '{'));
    text += '}';
    return text;
}

}  // namespace nubo::core::json
