#include "core/json/path.hpp"

#include <fmt/format.h>

#include "core/json/error.hpp"
#include "core/json/writer.hpp"

namespace nubo::core::json {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool plain_word(std::string_view key) {
    if (key.empty() || !ascii_letter(key.front())) return false;
    for (char c : key) {
        if (!ascii_letter(c) && !ascii_digit(c)) return false;
    }
    return true;
}

}  // namespace

void append_key(std::string& path, std::string_view key) {
    if (plain_word(key)) {
        path += '.';
        path += key;
        return;
    }
    path += '[';
    append_quoted(path, key);
    path += ']';
}

void append_index(std::string& path, std::size_t index) { fmt::format_to(std::back_inserter(path), "[{}]", index); }

std::string member_path(std::string_view path, std::string_view key) {
    std::string out(path);
    append_key(out, key);
    return out;
}

std::string location_text(std::size_t line, std::size_t column) {
    if (line == 0) return {};
    return fmt::format("at line {}, column {}", line, column);
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string ReadError::message() const {
    std::string out = path.empty() ? std::string(kRootPath) : path;
    out += ": ";
    out += reason;
    if (position.known()) {
        out += ' ';
        out += location_text(position.line, position.column);
    }
    return out;
}

}  // namespace nubo::core::json
