#pragma once
// Reading typed values out of URL text: path parameters and query values. Path parameters come
// percent-encoded; they are decoded, checked to be UTF-8, and then read as their type.
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace nubo::core::http {

// Decodes %XX escapes (and '+' as a blank when `plus_as_space`, as query strings write it).
// Fails on a malformed escape or when the result is not UTF-8.
Result<std::string> percent_decode(std::string_view text, bool plus_as_space = false);
// Every byte except ASCII letters, digits, "-", ".", "_" and "~" as %XX with upper-case digits:
// safe as a path segment or a query value.
std::string percent_encode(std::string_view text);

// Reads an already-decoded text as a T. Specialised for texts, UUIDs, integers, bool and double.
template <class T>
Result<T> parse_text(std::string_view text);

template <>
inline Result<std::string> parse_text<std::string>(std::string_view text) {
    return std::string(text);
}
template <>
Result<Uuid> parse_text<Uuid>(std::string_view text);
template <>
Result<bool> parse_text<bool>(std::string_view text);
template <>
Result<double> parse_text<double>(std::string_view text);

namespace detail {
template <std::integral T>
Result<T> parse_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (std::is_unsigned_v<T> && text.front() == '-'))
        return fail("not a number: \"" + std::string(text) + "\"");
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return fail("number out of range: " + std::string(text));
    if (ec != std::errc{} || end != text.data() + text.size())
        return fail("not a number: \"" + std::string(text) + "\"");
    return value;
}
}  // namespace detail

#define NUBO_HTTP_INTEGER_TEXT(T) \
    template <>                   \
    inline Result<T> parse_text<T>(std::string_view text) { return detail::parse_integer<T>(text); }
NUBO_HTTP_INTEGER_TEXT(short)
NUBO_HTTP_INTEGER_TEXT(unsigned short)
NUBO_HTTP_INTEGER_TEXT(int)
NUBO_HTTP_INTEGER_TEXT(unsigned)
NUBO_HTTP_INTEGER_TEXT(long)
NUBO_HTTP_INTEGER_TEXT(unsigned long)
NUBO_HTTP_INTEGER_TEXT(long long)
NUBO_HTTP_INTEGER_TEXT(unsigned long long)
#undef NUBO_HTTP_INTEGER_TEXT

// A raw (percent-encoded) path segment read as a T.
template <class T>
Result<T> parse_path_value(std::string_view raw) {
    if (raw.find('%') == std::string_view::npos) {
        if (!valid_utf8(raw)) return fail("path parameter is not UTF-8");
        return parse_text<T>(raw);
    }
    auto decoded = percent_decode(raw);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return parse_text<T>(*decoded);
}

}  // namespace nubo::core::http
