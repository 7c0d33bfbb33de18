#pragma once
// The pieces of a strict record reader over a parsed YAML tree: records (mappings whose keys may
// not repeat), lists, members and scalar text, each refusal naming the value's path, line and
// column. A value written as nothing ("key:" alone) counts as an empty record or list.
#include "core/error.hpp"
#include "core/yaml/node.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace nubo::core::yaml {

// "<path>: expected <expected>, found <what the node is> at line L, column C".
nubo::Error type_error(std::string_view path, const Node& node, std::string_view expected);
// The refusal of a record at `path` (starting at `record_node`) that lacks `key`.
nubo::Error missing_key(std::string_view path, const Node& record_node, std::string_view key);
// `path` followed by the list index.
std::string item_path(std::string_view path, std::size_t index);

// A record: the mapping itself, or null when the value is absent or written as nothing. An
// explicit null or any other kind of value is refused, and so is a key given twice.
Result<const Node*> record(const Node* node, std::string_view path);
// The value of `key` in a record from record(); null when absent.
const Node* member(const Node* record, std::string_view key);
// A list: its items, or none when the value is absent or written as nothing. An explicit null
// or any other kind of value is refused.
Result<std::span<const Node>> list(const Node* node, std::string_view path);
// Any scalar as it is written ("~" stays "~", nothing written is ""); lists and mappings are
// refused.
Result<std::string> scalar_text(const Node& node, std::string_view path);

}  // namespace nubo::core::yaml
