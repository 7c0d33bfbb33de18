#pragma once
// The text side of the world search: the patterns its queries match with, and the short pieces of
// text its hits show.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::search {

// The LIKE/ILIKE pattern of values containing the trimmed text, its "%", "_" and "\" escaped
// (backslash is the default escape character, so no ESCAPE clause is needed).
std::string like_pattern(std::string_view text);
// "3f2a9b%" for a text that looks like the start of a quest id ("quest:#3F2A9B" included): at least
// six hexadecimal digits, nothing but those and "-", at most a whole UUID's length; else none.
std::optional<std::string> id_prefix(std::string_view text);
// Whether the text has a run of three letters or numbers, without which a trigram index cannot
// narrow a match down.
bool trigram_indexable(std::string_view text);
// The text without Markdown's "#", "*", ">" and "`" markers.
std::string plain_markdown(std::string_view text);
// About `width` characters of the text, on one line, around the first match of the query; "..."
// marks the ends that were cut.
std::string snippet(std::string_view text, std::string_view query, std::size_t width);

}  // namespace nubo::search
