#pragma once
// YAML read into a tree of nodes that keeps what a strict record reader needs: mapping entries
// in file order with repeated keys kept (the reader decides whether a repeat is allowed), each
// scalar's tag and style (so that "key:" with nothing, "key: ~" and `key: ""` stay apart), and
// the line and column of every node. Aliases are replaced by copies of their anchored nodes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nubo::core::yaml {

// 1-based line and column (in characters) where a node starts.
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const Mark&) const = default;
};

enum class Kind { scalar, sequence, mapping };
enum class ScalarStyle { plain, single_quoted, double_quoted, literal, folded };

// The tag libyaml resolves "!!null" to.
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

struct Entry;

struct Node {
    Kind kind = Kind::scalar;
    Mark mark;
    std::string tag;  // as resolved by the parser ("tag:yaml.org,2002:str", "!custom"); empty when none
    std::string text;  // a scalar's text
    ScalarStyle style = ScalarStyle::plain;
    std::vector<Node> items;     // a sequence's items
    std::vector<Entry> entries;  // a mapping's entries, in file order, repeated keys kept

    bool is_scalar() const { return kind == Kind::scalar; }
    bool is_sequence() const { return kind == Kind::sequence; }
    bool is_mapping() const { return kind == Kind::mapping; }
    // Nothing written at all: a plain scalar without tag and with empty text ("key:" alone).
    bool is_empty() const;
    // An explicit null: plain untagged "~", "null", "Null" or "NULL", or anything tagged !!null.
    bool is_null() const;
    // The value of the first entry whose key is the scalar `key`; null when there is none.
    const Node* find(std::string_view key) const;
    // "a mapping", "a sequence", "null", "an empty value" or "a scalar", for error sentences.
    std::string_view describe() const;
};

struct Entry {
    Node key;
    Node value;
};

// Nesting deeper than this is refused, and so are aliases that would copy more nodes than the
// alias budget: both keep a small text from making a huge or deep tree.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxAliasNodes = 100'000;

// Parses exactly one document. No document at all (an empty text, or only comments) gives none;
// a second document is an error. Errors carry the line and column.
Result<std::optional<Node>> parse(std::string_view text);

// "$.repos[0].repo: missing required key \"repo\" at line 3, column 5", paths as core/json writes
// them.
nubo::Error error_at(std::string_view path, const Mark& mark, std::string_view reason);

}  // namespace nubo::core::yaml
