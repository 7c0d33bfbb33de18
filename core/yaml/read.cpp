#include "core/yaml/read.hpp"

#include "core/json/path.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace nubo::core::yaml {

nubo::Error type_error(std::string_view path, const Node& node, std::string_view expected) {
    return error_at(path, node.mark, fmt::format("expected {}, found {}", expected, node.describe()));
}

nubo::Error missing_key(std::string_view path, const Node& record_node, std::string_view key) {
    return error_at(json::member_path(path, key), record_node.mark, fmt::format("missing required key \"{}\"", key));
}

std::string item_path(std::string_view path, std::size_t index) {
    std::string out(path);
    json::append_index(out, index);
    return out;
}

Result<const Node*> record(const Node* node, std::string_view path) {
    if (!node || node->is_empty()) return nullptr;
    if (!node->is_mapping()) return fail(type_error(path, *node, "a mapping"));
    std::unordered_set<std::string_view> seen;
    for (const auto& e : node->entries) {
        if (e.key.is_scalar() && !seen.insert(e.key.text).second) {
            return fail(error_at(json::member_path(path, e.key.text), e.key.mark,
                                 fmt::format("duplicate key \"{}\"", e.key.text)));
        }
    }
    return node;
}

const Node* member(const Node* record, std::string_view key) { return record ? record->find(key) : nullptr; }

Result<std::span<const Node>> list(const Node* node, std::string_view path) {
    if (!node || node->is_empty()) return std::span<const Node>{};
    if (!node->is_sequence()) return fail(type_error(path, *node, "a sequence"));
    return std::span<const Node>(node->items);
}

Result<std::string> scalar_text(const Node& node, std::string_view path) {
    if (!node.is_scalar()) return fail(type_error(path, node, "text"));
    return node.text;
}

}  // namespace nubo::core::yaml
