#pragma once
// The blocks that agents end their output with ("<!-- report", one JSON value, "report -->"),
// found the forgiving way models write them, and the small cleaners of agent text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::prompts {

// Where the JSON object or array that starts the text (after white space) ends; none when the
// text does not start with one.
std::optional<std::size_t> json_end(std::string_view text);

struct BlockBody {
    std::size_t start = 0;  // offset of the block's opening marker
    std::string body;
};

// The last well-formed block named `name`: its JSON in a fence or not, closed by "name -->", a
// bare "-->" or nothing, raw line breaks in its strings escaped. Failing that, the raw text
// between the last opening marker and the closing marker after it.
std::optional<BlockBody> block_body(std::string_view text, std::string_view name);

struct Block {
    std::string reply;  // the text before the block, trimmed
    std::string body;
};
std::optional<Block> extract_block(std::string_view text, std::string_view name);

struct FenceOpening {
    std::string marker;    // the run of backticks or tildes
    std::string language;  // the first word of the info string, ASCII lower case
};
std::optional<FenceOpening> fence_opening(std::string_view line);

// The body of the last fenced code block labelled as the report: by its language word, or by a
// heading "Report" above a fence of JSON, YAML or no language.
std::optional<std::string> report_fence(std::string_view text);

// Long dashes as " - ": spaced and unspaced em dashes, spaced en dashes.
std::string plain_dashes(std::string_view text);

// Trimmed; a long text keeps its head and tail around a note of how much was cut.
std::string clip_reply(std::string_view text);

// The last 40 lines of a diff, at most 6000 characters; none when that is blank.
std::optional<std::string> clean_diff(std::string_view text);

// Lines at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace nubo::prompts
