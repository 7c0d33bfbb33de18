#pragma once
// A strict JSON parser: RFC 8259 text, UTF-8 checked, members repeated within one object refused,
// nesting limited, and the line and column of every value kept so that a record reader can say
// where a value that does not fit is.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json/error.hpp"

namespace nubo::core::json {

using Value = nlohmann::json;

// Deeper nesting is refused as a syntax error; it keeps recursion on outside text bounded.
inline constexpr std::size_t kMaxDepth = 128;

// What a member name given twice in one object means. Records refuse it; text that models write
// is read the way most JSON readers read it, the later value standing.
enum class Repeats { refused, last_wins };

// A parsed text: its value and where each value of it stood in the text. Move-only, since the
// positions are tied to the value's own nodes.
class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Value& value() const;
    // Changing the value leaves positions for the values it replaced unknown.
    Value& value();
    // Where `v`, a node of this document's value, began; unknown for any other value.
    Position position_of(const Value& v) const;

private:
    friend ReadResult<Document> parse(std::string_view text, Repeats repeats);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Syntax errors (ErrorKind::syntax): anything that is not one JSON value, surrounded only by
// white space, in UTF-8. A member name given twice in one object is a data error
// (ErrorKind::data): the text is JSON, but not a record; with Repeats::last_wins the later value
// replaces the earlier one instead.
ReadResult<Document> parse(std::string_view text, Repeats repeats = Repeats::refused);

// Where the one JSON value that starts the text (after JSON white space) ends: the byte offset just
// past it, whatever follows. None when the text does not start with a whole value.
std::optional<std::size_t> value_end(std::string_view text);

}  // namespace nubo::core::json
