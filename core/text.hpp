#pragma once
// Text as people and settings write it: Unicode white space, not just ASCII blanks.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::text {

// Without Unicode white space (the White_Space property) at either end. Text that is not valid
// UTF-8 is trimmed of ASCII white space only.
std::string_view trim(std::string_view s);
// The same at one end only.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view s);
// ASCII letters lowered; every other byte kept.
std::string lower_ascii(std::string_view s);
// Lower case by the full Unicode rules of the root locale (one character may become several).
// Ill-formed bytes become U+FFFD first.
std::string lower(std::string_view s);
// An ASCII approximation of the text (any script to Latin, then Latin to ASCII: "Café" gives
// "Cafe"); a character without one is kept as it is.
std::string to_ascii(std::string_view s);

// Characters are Unicode scalar values. A byte that does not start a well-formed sequence counts
// as one character (U+FFFD) of one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);
std::size_t count_code_points(std::string_view s);
// The byte offset just after the first `n` characters (the whole size when there are fewer).
std::size_t offset_after(std::string_view s, std::size_t n);
// The character that ends just before byte `end` (U+FFFD for ill-formed bytes), or 0 at 0.
char32_t code_point_before(std::string_view s, std::size_t end);
// The first or the last `n` characters (all of the text when it has fewer).
std::string_view first_chars(std::string_view s, std::size_t n);
std::string_view last_chars(std::string_view s, std::size_t n);
// The pieces between runs of white space, none of them empty.
std::vector<std::string_view> words(std::string_view s);
// Those pieces joined by one blank: the text on one line, without white space at either end.
std::string one_line(std::string_view s);
// Whether any of the needles occurs in the text (bytes compared as they are).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
// Every occurrence of `from`, left to right and without overlap, replaced by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to);
// The White_Space property.
bool is_white_space(char32_t c);
// A control character (general category Cc).
bool is_control(char32_t c);
// A letter or a number of any script.
bool is_alphanumeric(char32_t c);

}  // namespace nubo::core::text
