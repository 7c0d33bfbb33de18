#include "agent/src/world/prompts/actions.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/json/parse.hpp"
#include "core/json/path.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <expected>

namespace nubo::prompts {

namespace json = core::json;
namespace text = core::text;

namespace {

constexpr std::string_view kBlock = "actions";
constexpr std::size_t kReasonChars = 160;
constexpr std::size_t kMaxDrafts = 20;

std::string_view kind_of(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "a list";
        case nlohmann::json::value_t::object: return "an object";
        default: return "another kind of value";
    }
}

// "text: expected a string, found a number", relative to the entry.
std::string describe(const json::ReadError& e) {
    std::string_view path = e.path;
    if (path.starts_with(json::kRootPath)) path.remove_prefix(json::kRootPath.size());
    if (path.starts_with('.')) path.remove_prefix(1);
    if (path.empty() || e.reason.starts_with("missing required member")) return e.reason;
    return fmt::format("{}: {}", path, e.reason);
}

std::string cut(std::string_view reason) { return std::string(text::first_chars(reason, kReasonChars)); }

template <class T>
T read_kind(json::Reader& r);

template <>
Reply read_kind<Reply>(json::Reader& r) {
    return Reply{r.required<std::string>("text"), r.value_or<std::vector<std::string>>("next", {})};
}

template <>
StartTask read_kind<StartTask>(json::Reader& r) {
    StartTask t;
    t.task_id = r.required<std::string>("task_id");
    t.brief = r.optional<std::string>("brief");
    t.clarification_source = r.optional<std::string>("clarification_source");
    t.review = r.optional<bool>("review");
    t.reviewer = r.optional<nlohmann::json>("reviewer");
    t.time_limit_minutes = r.optional<std::int64_t>("time_limit_minutes");
    t.milestones = r.value_or<std::vector<std::string>>("milestones", {});
    t.options = quests::QuestChoice::read_json(r);
    return t;
}

template <>
Status read_kind<Status>(json::Reader& r) {
    return Status{r.required<std::string>("text")};
}

template <>
Escalate read_kind<Escalate>(json::Reader& r) {
    return Escalate{r.required<std::string>("text")};
}

template <>
Ask read_kind<Ask>(json::Reader& r) {
    Ask a;
    a.text = r.required<std::string>("text");
    a.choices = r.value_or<std::vector<std::string>>("choices", {});
    a.clarify_request = r.value_or<bool>("clarify_request", false);
    a.clarify_source = r.optional<std::string>("clarify_source");
    return a;
}

template <>
Drafts read_kind<Drafts>(json::Reader& r) {
    return Drafts{r.required<std::string>("text"), r.value_or<std::vector<Draft>>("items", {})};
}

template <class T>
std::expected<Action, std::string> read_as(const nlohmann::json& v) {
    json::Reader r(v);
    T out = read_kind<T>(r);
    if (auto done = r.finish(); !done) return std::unexpected(describe(done.error()));
    return out;
}

// The action, or why it cannot be read.
std::expected<Action, std::string> read_action(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(fmt::format("expected an object, found {}", kind_of(v)));
    auto type = v.find("type");
    if (type == v.end()) return std::unexpected(std::string(texts::kNoType));
    if (!type->is_string()) return std::unexpected(fmt::format(texts::kTypeNotText, kind_of(*type)));
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "reply") return read_as<Reply>(v);
    if (kind == "start_task") return read_as<StartTask>(v);
    if (kind == "status") return read_as<Status>(v);
    if (kind == "escalate") return read_as<Escalate>(v);
    if (kind == "ask") return read_as<Ask>(v);
    if (kind == "drafts") return read_as<Drafts>(v);
    return std::unexpected(fmt::format(texts::kUnknownKind, kind));
}

// The block's list, or why it is not one.
std::expected<nlohmann::json, std::string> read_list(std::string_view body) {
    auto doc = json::parse(body, json::Repeats::last_wins);
    if (!doc) return std::unexpected(doc.error().message());
    if (!doc->value().is_array()) return std::unexpected(fmt::format("expected a list, found {}", kind_of(doc->value())));
    return std::move(doc->value());
}

// Escalations, questions and drafts are not carried out without a text.
bool missing_text(const Action& a) {
    if (const auto* e = std::get_if<Escalate>(&a)) return text::is_blank(e->text);
    if (const auto* q = std::get_if<Ask>(&a)) return text::is_blank(q->text);
    if (const auto* d = std::get_if<Drafts>(&a)) return text::is_blank(d->text);
    return false;
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& s) {
    if (!s || text::is_blank(*s)) return std::nullopt;
    return std::string(text::trim(*s));
}

}  // namespace

Draft Draft::read_json(json::Reader& r) {
    Draft d;
    d.to = r.optional<std::string>("to");
    d.subject = r.optional<std::string>("subject");
    d.body = r.value_or<std::string>("body", "");
    d.pr = r.optional<std::string>("pr");
    d.path = r.optional<std::string>("path");
    d.line = r.optional<std::int64_t>("line");
    d.start_line = r.optional<std::int64_t>("start_line");
    d.side = r.optional<std::string>("side");
    d.diff = r.optional<std::string>("diff");
    return d;
}

std::string Draft::to_json() const {
    json::ObjectWriter w;
    w.string_or_null("to", to);
    w.string_or_null("subject", subject);
    w.string("body", body);
    if (pr) w.string("pr", *pr);
    if (path) w.string("path", *path);
    if (line) w.integer("line", *line);
    if (start_line) w.integer("start_line", *start_line);
    if (side) w.string("side", *side);
    if (diff) w.string("diff", *diff);
    return w.finish();
}

std::pair<std::string, std::vector<Action>> split_actions(std::string_view output) {
    auto block = extract_block(output, kBlock);
    if (!block) return {std::string(text::trim(output)), {}};
    std::vector<Action> actions;
    if (auto list = read_list(block->body)) {
        for (const auto& entry : *list)
            if (auto action = read_action(entry)) actions.push_back(std::move(*action));
    }
    return {std::move(block->reply), std::move(actions)};
}

std::vector<std::string> action_problems(std::string_view output) {
    auto block = extract_block(output, kBlock);
    if (!block) return {};
    auto list = read_list(block->body);
    if (!list) return {fmt::format(texts::kNotAList, cut(list.error()))};
    std::vector<std::string> out;
    std::size_t n = 0;
    for (const auto& entry : *list) {
        ++n;
        std::string kind = "none";
        if (entry.is_object()) {
            if (auto t = entry.find("type"); t != entry.end() && t->is_string()) kind = t->get<std::string>();
        }
        std::string reason;
        auto action = read_action(entry);
        if (!action) reason = cut(action.error());
        else if (missing_text(*action)) reason = texts::kNoText;
        if (!reason.empty()) out.push_back(fmt::format(texts::kActionIgnored, n, kind, reason));
    }
    return out;
}

std::vector<Draft> clean_drafts(const std::vector<Draft>& drafts) {
    std::vector<Draft> out;
    for (const auto& d : drafts) {
        if (text::is_blank(d.body)) continue;
        if (out.size() == kMaxDrafts) break;
        Draft c;
        if (auto to = trimmed_unless_blank(d.to)) c.to = plain_dashes(*to);
        if (auto subject = trimmed_unless_blank(d.subject)) c.subject = plain_dashes(*subject);
        c.body = plain_dashes(text::trim(d.body));
        c.pr = trimmed_unless_blank(d.pr);
        c.path = trimmed_unless_blank(d.path);
        if (d.line && *d.line >= 1) c.line = d.line;
        if (c.line && d.start_line && *d.start_line > 0 && *d.start_line < *c.line) c.start_line = d.start_line;
        if (d.side) {
            auto side = text::lower_ascii(text::trim(*d.side));
            if (side == "left" || side == "right") c.side = side == "left" ? "LEFT" : "RIGHT";
        }
        if (d.diff) c.diff = clean_diff(*d.diff);
        out.push_back(std::move(c));
    }
    return out;
}

std::string drafts_body(std::string_view body_text, const std::vector<Draft>& drafts) {
    auto out = plain_dashes(text::trim(body_text));
    std::size_t n = 0;
    for (const auto& d : drafts) {
        out += fmt::format(texts::kDraftHeading, ++n);
        if (d.path) {
            out += texts::kReviewCommentOn + *d.path;
            if (d.line) out += ":" + std::to_string(*d.line);
            if (d.pr) out += " in " + *d.pr;
        }
        if (d.to) out += texts::kDraftTo + *d.to;
        if (d.subject) out += ": " + *d.subject;
        out += "\n" + d.body;
    }
    return out;
}

std::string asking_block(std::string_view lead, std::optional<std::string_view> decisions) {
    auto out = fmt::format(texts::kAskingBlock, lead, texts::kAskingLimit);
    if (decisions) {
        out += texts::kAlreadyDecided;
        out += *decisions;
    }
    return out;
}

}  // namespace nubo::prompts
