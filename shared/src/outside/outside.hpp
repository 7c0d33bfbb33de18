#pragma once
// Text from outside parties (other people's messages, notifications, feed items, quotes) made
// harmless before a prompt quotes it: no invisible characters, and none of the markers with which
// prompts say who speaks or where a block begins.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::outside {

// Without controls (tab and line feed stay), soft hyphens, zero-width and bidirectional marks,
// invisible operators, the byte-order mark, annotation and tag characters.
std::string visible(std::string_view text);
// Visible, with every speaker marker ("[your owner, verified]", "[event]", ...) in parentheses and
// every "<!--", "-->", "<<<" and ">>>" spaced apart, whatever the case of their letters.
std::string defused(std::string_view text);
// Defused, on one line, cut to `limit` characters with "..." after the cut.
std::string one_line(std::string_view text, std::size_t limit);

}  // namespace nubo::outside
