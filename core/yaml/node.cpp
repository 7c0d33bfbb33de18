#include "core/yaml/node.hpp"

#include <yaml.h>

#include <unordered_map>

#include <fmt/format.h>

#include "core/json/path.hpp"

namespace nubo::core::yaml {

bool Node::is_empty() const {
    return kind == Kind::scalar && style == ScalarStyle::plain && tag.empty() && text.empty();
}

bool Node::is_null() const {
    if (kind != Kind::scalar) return false;
    if (tag == kNullTag) return true;
    if (!tag.empty() || style != ScalarStyle::plain) return false;
    return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

const Node* Node::find(std::string_view key) const {
    for (const auto& e : entries) {
        if (e.key.is_scalar() && e.key.text == key) return &e.value;
    }
    return nullptr;
}

std::string_view Node::describe() const {
    switch (kind) {
        case Kind::mapping: return "a mapping";
        case Kind::sequence: return "a sequence";
        case Kind::scalar: break;
    }
    if (is_null()) return "null";
    if (is_empty()) return "an empty value";
    return "a scalar";
}

nubo::Error error_at(std::string_view path, const Mark& mark, std::string_view reason) {
    std::string message = fmt::format("{}: {}", path, reason);
    if (mark.line != 0) message += " " + json::location_text(mark.line, mark.column);
    return nubo::Error(std::move(message));
}

namespace {

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

std::string text_of(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

ScalarStyle style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::single_quoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::double_quoted;
        case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::literal;
        case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::folded;
        default: return ScalarStyle::plain;
    }
}

std::size_t count_nodes(const Node& n) {
    std::size_t count = 1;
    for (const auto& item : n.items) count += count_nodes(item);
    for (const auto& e : n.entries) count += count_nodes(e.key) + count_nodes(e.value);
    return count;
}

nubo::Error parser_error(const yaml_parser_t& p) {
    std::string problem = p.problem ? p.problem : "invalid YAML";
    if (p.error == YAML_READER_ERROR) {
        return nubo::Error(fmt::format("YAML: {} at byte {}", problem, p.problem_offset));
    }
    auto where = mark_of(p.problem_mark);
    std::string message = fmt::format("YAML: {} {}", problem, json::location_text(where.line, where.column));
    if (p.context) {
        auto ctx = mark_of(p.context_mark);
        message += fmt::format(" ({} that started {})", p.context, json::location_text(ctx.line, ctx.column));
    }
    return nubo::Error(std::move(message));
}

struct Frame {
    Node node;
    std::optional<Node> key;  // a mapping's key waiting for its value
    std::string anchor;
};

class TreeBuilder {
public:
    Result<std::optional<Node>> run(std::string_view text) {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return fail("YAML: could not start the parser");
        struct ParserGuard {
            yaml_parser_t* p;
            ~ParserGuard() { yaml_parser_delete(p); }
        } parser_guard{&parser};
        // libyaml asserts on a null input, which an empty view may well carry.
        static constexpr unsigned char kNothing[1] = {0};
        yaml_parser_set_input_string(
            &parser, text.empty() ? kNothing : reinterpret_cast<const unsigned char*>(text.data()), text.size());

        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) return fail(parser_error(parser));
            struct EventGuard {
                yaml_event_t* e;
                ~EventGuard() { yaml_event_delete(e); }
            } event_guard{&event};
            if (event.type == YAML_STREAM_END_EVENT) break;
            if (auto r = on_event(event); !r) return fail(std::move(r.error()));
        }
        return std::move(root_);
    }

private:
    Result<void> on_event(const yaml_event_t& e) {
        Mark at = mark_of(e.start_mark);
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (++documents_ > 1) {
                    return fail(fmt::format("YAML: a second document starts {}; only one is allowed",
                                            json::location_text(at.line, at.column)));
                }
                anchors_.clear();
                return {};
            case YAML_SCALAR_EVENT: {
                Node n;
                n.mark = at;
                n.tag = text_of(e.data.scalar.tag);
                n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                n.style = style_of(e.data.scalar.style);
                return place(std::move(n), text_of(e.data.scalar.anchor));
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (stack_.size() >= kMaxDepth) {
                    return fail(fmt::format("YAML: nesting deeper than {} levels {}", kMaxDepth,
                                            json::location_text(at.line, at.column)));
                }
                Frame f;
                f.node.mark = at;
                bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
                f.node.kind = sequence ? Kind::sequence : Kind::mapping;
                f.node.tag = text_of(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
                f.anchor = text_of(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
                stack_.push_back(std::move(f));
                return {};
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Frame f = std::move(stack_.back());
                stack_.pop_back();
                return place(std::move(f.node), std::move(f.anchor));
            }
            case YAML_ALIAS_EVENT: {
                auto name = text_of(e.data.alias.anchor);
                auto it = anchors_.find(name);
                if (it == anchors_.end()) {
                    return fail(fmt::format("YAML: unknown alias *{} {}", name, json::location_text(at.line, at.column)));
                }
                alias_nodes_ += count_nodes(it->second);
                if (alias_nodes_ > kMaxAliasNodes) {
                    return fail(fmt::format("YAML: aliases expand to more than {} nodes {}", kMaxAliasNodes,
                                            json::location_text(at.line, at.column)));
                }
                Node copy = it->second;
                copy.mark = at;  // errors about the copy point at the alias
                return place(std::move(copy), {});
            }
            default:
                return {};
        }
    }

    // Puts a finished node where it belongs: the root, a sequence, or a mapping's key or value.
    Result<void> place(Node n, std::string anchor) {
        if (!anchor.empty()) anchors_[anchor] = n;
        if (stack_.empty()) {
            root_ = std::move(n);
            return {};
        }
        Frame& top = stack_.back();
        if (top.node.kind == Kind::sequence) {
            top.node.items.push_back(std::move(n));
        } else if (!top.key) {
            top.key = std::move(n);
        } else {
            top.node.entries.push_back(Entry{std::move(*top.key), std::move(n)});
            top.key.reset();
        }
        return {};
    }

    std::vector<Frame> stack_;
    std::unordered_map<std::string, Node> anchors_;
    std::optional<Node> root_;
    int documents_ = 0;
    std::size_t alias_nodes_ = 0;
};

}  // namespace

Result<std::optional<Node>> parse(std::string_view text) { return TreeBuilder{}.run(text); }

}  // namespace nubo::core::yaml
