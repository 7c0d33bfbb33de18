#pragma once
// Failures of reading JSON. Callers must tell two classes apart: text that is not JSON at all
// (HTTP answers 400) and JSON that does not fit the record asked for (HTTP answers 422).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nubo::core::json {

// 1-based line and column (counted in characters) of a value in the text. Zero when the value
// did not come from a text, such as a JSONB column or a value built in code.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;

    bool known() const { return line != 0; }
    bool operator==(const Position&) const = default;
};

enum class ErrorKind {
    syntax,  // the text is not JSON
    data,    // JSON, but not of the record's shape: wrong type, missing or repeated member
};

struct ReadError {
    ErrorKind kind = ErrorKind::data;
    std::string path;  // "$" for the whole text, "$.items[2].name" for a member inside it
    Position position;
    std::string reason;  // "expected a string, found a number"

    bool is_syntax() const { return kind == ErrorKind::syntax; }
    // "$.items[2].name: expected a string, found a number at line 3, column 12"
    std::string message() const;
    // Lets NUBO_TRY pass a ReadError up through functions that return Result<T>.
    operator nubo::Error() const { return nubo::Error(message()); }

    bool operator==(const ReadError&) const = default;
};

// The refusal of a member given twice: "duplicate field `name`". Query strings say it alike.
std::string duplicate_field(std::string_view key);

template <class T>
using ReadResult = std::expected<T, ReadError>;

}  // namespace nubo::core::json
