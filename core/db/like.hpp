#pragma once
// LIKE patterns over text that people or agents wrote: their "%", "_" and "\" match only
// themselves. Statements that use them say ESCAPE '\'.
#include <string>
#include <string_view>

namespace nubo::core::db {

// The text with every "%", "_" and "\" preceded by "\".
inline std::string like_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace nubo::core::db
