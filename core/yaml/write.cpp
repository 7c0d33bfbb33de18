#include "core/yaml/write.hpp"

#include <fmt/format.h>

namespace nubo::core::yaml {

namespace {

// Text that a YAML reader takes back as the same plain scalar: word characters and a few marks,
// not starting with one that means something at the start of a value.
bool plain_safe(std::string_view text) {
    if (text == "~") return true;
    if (text.size() > 1 && text.front() == '-' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '.' || text.front() == '/') return false;
    for (unsigned char c : text) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word && c != '_' && c != '-' && c != '.' && c != '/' && c != '+') return false;
    }
    return true;
}

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string tag_prefix(const Node& node) {
    if (node.tag.empty()) return {};
    constexpr std::string_view kCore = "tag:yaml.org,2002:";
    if (node.tag.starts_with(kCore)) return fmt::format("!!{} ", node.tag.substr(kCore.size()));
    if (node.tag.starts_with('!')) return node.tag + " ";
    return fmt::format("!<{}> ", node.tag);
}

std::string scalar(const Node& node) {
    bool keep_plain = node.style == ScalarStyle::plain && (node.text.empty() || plain_safe(node.text));
    return tag_prefix(node) + (keep_plain ? node.text : double_quoted(node.text));
}

bool inline_value(const Node& node) {
    return node.is_scalar() || (node.is_mapping() && node.entries.empty()) || (node.is_sequence() && node.items.empty());
}

std::string inline_text(const Node& node) {
    if (node.is_scalar()) return scalar(node);
    return tag_prefix(node) + (node.is_mapping() ? "{}" : "[]");
}

void block(std::string& out, const Node& node, std::size_t indent) {
    std::string pad(indent, ' ');
    if (node.is_mapping()) {
        for (const auto& e : node.entries) {
            out += pad + (e.key.is_scalar() ? scalar(e.key) : double_quoted(e.key.text)) + ":";
            if (inline_value(e.value)) {
                out += " " + inline_text(e.value) + "\n";
            } else {
                out += (e.value.tag.empty() ? "" : " " + tag_prefix(e.value)) + "\n";
                block(out, e.value, indent + 2);
            }
        }
    } else if (node.is_sequence()) {
        for (const auto& item : node.items) {
            out += pad + "-";
            if (inline_value(item)) {
                out += " " + inline_text(item) + "\n";
            } else {
                out += (item.tag.empty() ? "" : " " + tag_prefix(item)) + "\n";
                block(out, item, indent + 2);
            }
        }
    } else {
        out += pad + scalar(node) + "\n";
    }
}

}  // namespace

std::string write(const Node& root) {
    if (inline_value(root)) return inline_text(root) + "\n";
    std::string out;
    if (!root.tag.empty()) out += tag_prefix(root) + "\n";
    block(out, root, 0);
    return out;
}

}  // namespace nubo::core::yaml
