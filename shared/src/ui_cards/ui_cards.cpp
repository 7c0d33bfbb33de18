#include "shared/src/ui_cards/ui_cards.hpp"

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace nubo::ui_cards {

namespace {

using nlohmann::json;

struct Component {
    std::string_view name;
    std::vector<std::string_view> strings;
    std::vector<std::string_view> arrays;
    bool holds_children;
};

const std::array<Component, 21>& catalogue() {
    static const std::array<Component, 21> rows = {{
        {"Card", {}, {}, true},
        {"Stack", {}, {}, true},
        {"Heading", {"text"}, {}, false},
        {"Text", {"text"}, {}, false},
        {"Metric", {"label"}, {}, false},
        {"Progress", {}, {}, false},
        {"Badge", {"label"}, {}, false},
        {"Table", {}, {"columns", "rows"}, false},
        {"Chart", {}, {"labels", "series"}, false},
        {"Diff", {"path", "patch", "summary"}, {}, false},
        {"Gantt", {"title"}, {"rows"}, false},
        {"FlameGraph", {"title", "uploadId", "summary"}, {}, false},
        {"Patch", {"title", "uploadId", "summary"}, {}, false},
        {"List", {}, {"items"}, false},
        {"Divider", {}, {}, false},
        {"Ref", {"ref"}, {}, false},
        {"Link", {"label", "href"}, {}, false},
        {"Button", {"label"}, {}, false},
        {"TextInput", {"label"}, {}, false},
        {"Select", {"label"}, {"options"}, false},
        {"Checkbox", {"label"}, {}, false},
    }};
    return rows;
}

constexpr std::array<std::string_view, 6> kActions = {"reply",     "submit",      "setState",
                                                      "pushState", "removeState", "validateForm"};
constexpr std::int64_t kMostLine = 2147483647;

std::unexpected<Error> fail_at(std::string_view path, std::string_view message) {
    return fail(fmt::format("{}: {}", path, message));
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool given(const json* v) { return v && !v->is_null(); }

// A text that is not blank and has at most `most` bytes before trimming.
bool bounded_text(const json* v, std::size_t most) {
    return v && v->is_string() && v->get_ref<const std::string&>().size() <= most &&
           !core::text::is_blank(v->get_ref<const std::string&>());
}

Result<void> bounded(std::string_view path, const json& props, std::string_view name, std::size_t most) {
    if (bounded_text(member(props, name), most)) return {};
    return fail_at(fmt::format("{}.props.{}", path, name),
                   fmt::format("must be non-empty and at most {} UTF-8 bytes", most));
}

// The first prop outside the allowed ones, in ascending order.
Result<void> only_props(std::string_view path, const json& props, std::initializer_list<std::string_view> allowed,
                        std::string_view message) {
    for (const auto& [key, value] : props.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return fail_at(fmt::format("{}.props.{}", path, key), message);
    return {};
}

std::optional<std::int64_t> json_integer(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

Result<void> check_element_props(std::string_view path, const Component& c, const json& props, const json& element) {
    for (auto name : c.strings) {
        auto* v = member(props, name);
        if (!v || !v->is_string()) return fail_at(fmt::format("{}.props.{}", path, name), "is required and must be a string");
    }
    for (auto name : c.arrays) {
        auto* v = member(props, name);
        if (!v || !v->is_array()) return fail_at(fmt::format("{}.props.{}", path, name), "is required and must be an array");
    }
    if (c.name == "Metric") {
        auto* v = member(props, "value");
        if (!v || !(v->is_string() || v->is_number()))
            return fail_at(fmt::format("{}.props.value", path), "is required and must be a string or number");
    } else if (c.name == "Progress") {
        auto* v = member(props, "value");
        if (!v || !v->is_number() || v->get<double>() < 0 || v->get<double>() > 100)
            return fail_at(fmt::format("{}.props.value", path), "is required and must be a number from 0 to 100");
    } else if (c.name == "Chart") {
        NUBO_TRY(check_chart(path, props));
    } else if (c.name == "Diff") {
        NUBO_TRY(check_diff(path, props));
    } else if (c.name == "Gantt") {
        NUBO_TRY(check_gantt(path, props));
    } else if (c.name == "FlameGraph" || c.name == "Patch") {
        NUBO_TRY(check_uploaded_view(path, props, c.name));
    }
    if ((c.name == "Diff" || c.name == "FlameGraph" || c.name == "Patch") && given(member(element, "on")))
        return fail_at(fmt::format("{}.on", path), fmt::format("{} is read-only and cannot have actions", c.name));
    return {};
}

Result<json> normalize_element(const std::string& id, const json& element, const json& elements) {
    auto path = "elements." + id;
    if (!element.is_object()) return fail(path + " must be an object");
    auto* type = member(element, "type");
    std::string type_name = type && type->is_string() ? type->get<std::string>() : std::string();
    const Component* component = nullptr;
    for (const auto& c : catalogue())
        if (c.name == type_name) component = &c;
    if (!component) {
        std::vector<std::string_view> names;
        for (const auto& c : catalogue()) names.push_back(c.name);
        return fail(fmt::format("{}.type {} is not a component; use one of {}", path, core::json::quoted(type_name),
                                fmt::join(names, ", ")));
    }
    json props = json::object();
    if (auto* p = member(element, "props"); given(p)) {
        if (!p->is_object()) return fail(path + ".props must be an object");
        props = *p;
    }
    NUBO_TRY(check_element_props(path, *component, props, element));
    json children = json::array();
    if (auto* c = member(element, "children"); given(c)) {
        if (!c->is_array()) return fail(path + ".children must be an array of element keys");
        for (const auto& child : *c) {
            if (!child.is_string()) return fail(path + ".children must list element keys");
            children.push_back(child);
        }
        if (!children.empty()) {
            if (!component->holds_children)
                return fail(fmt::format("{}: {} has no children; only Card and Stack hold children", path, type_name));
            for (const auto& child : children)
                if (!elements.contains(child.get<std::string>()))
                    return fail(fmt::format("{}.children names {}, which is not in elements", path,
                                            core::json::quoted(child.get<std::string>())));
        }
    }
    if (auto* on = member(element, "on")) {
        if (!on->is_object())
            return fail_at(path + ".on", R"(must be an object like {"press": {"action": "reply", "params": {"text": "..."}}})");
        for (const auto& [event, value] : on->items()) {
            auto check = [&](const json& action) -> Result<void> {
                auto* name = member(action, "action");
                if (name && name->is_string() &&
                    std::ranges::find(kActions, name->get<std::string>()) != kActions.end())
                    return {};
                return fail_at(fmt::format("{}.on.{}", path, event),
                               fmt::format("action must be one of {}", fmt::join(kActions, ", ")));
            };
            if (value.is_array()) {
                for (const auto& action : value) NUBO_TRY(check(action));
            } else {
                NUBO_TRY(check(value));
            }
        }
    }
    json out = {{"type", type_name}, {"props", std::move(props)}, {"children", std::move(children)}};
    for (auto key : {"on", "visible", "repeat", "watch"})
        if (auto* v = member(element, key); given(v)) out[key] = *v;
    return out;
}

}  // namespace

Result<json> normalize(const json& described) {
    if (!described.is_object()) return fail("spec must be an object with root and elements");
    auto* root = member(described, "root");
    if (!root || !root->is_string()) return fail("spec.root must name one of the elements");
    auto* elements = member(described, "elements");
    if (!elements || !elements->is_object()) return fail("spec.elements must be an object keyed by element id");
    if (elements->empty() || elements->size() > kMostElements)
        return fail(fmt::format("spec.elements must hold 1 to {} elements, got {}", kMostElements, elements->size()));
    auto root_id = root->get<std::string>();
    if (!elements->contains(root_id)) return fail(fmt::format("spec.root {} is not in elements", core::json::quoted(root_id)));

    json normal = json::object();
    for (const auto& [id, element] : elements->items()) normal[id] = NUBO_TRY(normalize_element(id, element, *elements));

    struct Entry {
        std::string id;
        std::size_t depth;
        std::vector<std::string> chain;
    };
    std::vector<Entry> stack{{root_id, 0, {root_id}}};
    std::set<std::string> reached;
    while (!stack.empty()) {
        auto entry = std::move(stack.back());
        stack.pop_back();
        if (entry.depth > kMostDepth) return fail(fmt::format("spec nests deeper than {} levels", kMostDepth));
        reached.insert(entry.id);
        for (const auto& child : normal[entry.id]["children"]) {
            auto name = child.get<std::string>();
            if (std::ranges::find(entry.chain, name) != entry.chain.end())
                return fail(fmt::format("elements.{}.children loops back to {}", entry.id, core::json::quoted(name)));
            auto chain = entry.chain;
            chain.push_back(name);
            stack.push_back({name, entry.depth + 1, std::move(chain)});
        }
    }

    json out = {{"root", root_id}, {"elements", std::move(normal)}};
    if (auto* state = member(described, "state"); given(state)) {
        if (!state->is_object()) return fail("spec.state must be an object");
        out["state"] = *state;
    }
    auto size = out.dump(-1, ' ', false, json::error_handler_t::replace).size();
    if (size > kMostBytes) return fail(fmt::format("spec is {} bytes; keep it under {}", size, kMostBytes));
    if (reached.size() < elements->size())
        return fail("some elements are never reached from root; list them in a Card or Stack's children or drop them");
    return out;
}

Result<void> check_chart(std::string_view path, const json& props) {
    std::string kind = "bar";
    if (auto* k = member(props, "kind"); given(k)) {
        auto text = k->is_string() ? k->get<std::string>() : std::string();
        if (text != "bar" && text != "line" && text != "area" && text != "pie")
            return fail_at(fmt::format("{}.props.kind", path), "must be one of bar, line, area, pie");
        kind = text;
    }
    auto* labels = member(props, "labels");
    bool labels_ok = labels && labels->is_array() && !labels->empty() && labels->size() <= 40;
    if (labels_ok)
        for (const auto& l : *labels) labels_ok = labels_ok && l.is_string();
    if (!labels_ok) return fail_at(fmt::format("{}.props.labels", path), "must hold 1 to 40 strings");
    auto* series = member(props, "series");
    std::size_t most = kind == "pie" ? 1 : 5;
    std::size_t count = series && series->is_array() ? series->size() : 0;
    if (count < 1 || count > most)
        return fail_at(fmt::format("{}.props.series", path), fmt::format("must hold 1 to {} series for a {} chart", most, kind));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& one = (*series)[i];
        auto at = fmt::format("{}.props.series[{}]", path, i);
        auto* name = member(one, "name");
        if (!name || !name->is_string()) return fail_at(at + ".name", "is required and must be a string");
        auto* values = member(one, "values");
        std::size_t n = values && values->is_array() ? values->size() : 0;
        bool fine = n == labels->size();
        if (fine)
            for (const auto& v : *values) fine = fine && v.is_number() && std::isfinite(v.get<double>());
        if (!fine) return fail_at(at + ".values", fmt::format("must hold {} numbers, one per label", labels->size()));
        if (kind == "pie")
            for (const auto& v : *values)
                if (v.get<double>() < 0) return fail_at(at + ".values", "cannot be negative in a pie chart");
    }
    return {};
}

Result<void> check_diff(std::string_view path, const json& props) {
    NUBO_TRY(bounded(path, props, "path", 500));
    NUBO_TRY(bounded(path, props, "patch", 12000));
    NUBO_TRY(bounded(path, props, "summary", 300));
    const auto& patch = props["patch"].get_ref<const std::string&>();
    if (std::ranges::count(patch, '\n') >= 160)
        return fail_at(fmt::format("{}.props.patch", path), "must hold at most 160 lines");
    if (auto* side = member(props, "side"); given(side) && !(side->is_string() && (*side == "LEFT" || *side == "RIGHT")))
        return fail_at(fmt::format("{}.props.side", path), "must be LEFT or RIGHT");
    std::optional<std::int64_t> line, start;
    for (auto name : {"line", "startLine"}) {
        auto* v = member(props, name);
        if (!given(v)) continue;
        auto n = json_integer(*v);
        if (!n || *n < 1 || *n > kMostLine)
            return fail(fmt::format("{}.props.{}: must be an integer from 1 to {}", path, name, kMostLine));
        (std::string_view(name) == "line" ? line : start) = n;
    }
    if (start && !line) return fail_at(fmt::format("{}.props.startLine", path), "requires line");
    if (start && *start > *line) return fail_at(fmt::format("{}.props.startLine", path), "must be less than or equal to line");
    return only_props(path, props, {"path", "patch", "summary", "side", "line", "startLine"}, "is not a Diff prop");
}

Result<std::optional<std::string>> gantt_date(std::string_view row, std::string_view field, const json* value) {
    if (!given(value)) return std::optional<std::string>{};
    auto bad = [&] { return fail(fmt::format("{}.{}: must be a real date in YYYY-MM-DD form", row, field)); };
    if (!value->is_string()) return bad();
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
    int y = 0, m = 0, d = 0;
    for (auto [from, len, out] : {std::tuple{0, 4, &y}, std::tuple{5, 2, &m}, std::tuple{8, 2, &d}})
        for (int i = from; i < from + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return bad();
            *out = *out * 10 + (text[i] - '0');
        }
    std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                     std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return bad();
    if (y < 1900 || y > 2200) return fail(fmt::format("{}.{}: year must be from 1900 to 2200", row, field));
    return std::optional<std::string>(text);
}

Result<void> check_gantt(std::string_view path, const json& props) {
    if (!bounded_text(member(props, "title"), 120))
        return fail_at(fmt::format("{}.props.title", path), "must be non-empty and at most 120 UTF-8 bytes");
    const auto& rows = props["rows"];
    if (rows.empty() || rows.size() > 20) return fail_at(fmt::format("{}.props.rows", path), "must hold 1 to 20 rows");
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto at = fmt::format("{}.props.rows[{}]", path, i);
        if (!row.is_object()) return fail_at(at, "must be an object");
        auto* id = member(row, "id");
        bool id_ok = id && id->is_string() && !id->get_ref<const std::string&>().empty() &&
                     id->get_ref<const std::string&>().size() <= 48;
        if (id_ok)
            for (char c : id->get_ref<const std::string&>())
                id_ok = id_ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
        if (!id_ok) return fail_at(at + ".id", "must be 1 to 48 ASCII letters, numbers, underscores or hyphens");
        if (std::ranges::find(ids, id->get<std::string>()) != ids.end()) return fail_at(at + ".id", "must be unique");
        ids.push_back(id->get<std::string>());
        if (!bounded_text(member(row, "label"), 160))
            return fail_at(at + ".label", "must be non-empty and at most 160 UTF-8 bytes");
        auto start = NUBO_TRY(gantt_date(at, "start", member(row, "start")));
        auto end = NUBO_TRY(gantt_date(at, "end", member(row, "end")));
        if (start.has_value() != end.has_value()) return fail_at(at, "start and end must both be present or both be absent");
        if (start && *end < *start) return fail_at(at + ".end", "must be on or after start");
        if (auto* owner = member(row, "owner");
            given(owner) && !(owner->is_string() && owner->get_ref<const std::string&>().size() <= 80))
            return fail_at(at + ".owner", "must be a string of at most 80 UTF-8 bytes");
        if (auto* status = member(row, "status"); given(status)) {
            auto text = status->is_string() ? status->get<std::string>() : std::string();
            if (text != "planned" && text != "in-progress" && text != "done" && text != "blocked")
                return fail_at(at + ".status", "must be planned, in-progress, done or blocked");
        }
        for (const auto& [key, value] : row.items())
            if (key != "id" && key != "label" && key != "start" && key != "end" && key != "owner" && key != "status" &&
                key != "dependsOn")
                return fail_at(fmt::format("{}.{}", at, key), "is not a Gantt row field");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto at = fmt::format("{}.props.rows[{}].dependsOn", path, i);
        auto* deps = member(rows[i], "dependsOn");
        if (!given(deps)) continue;
        if (!deps->is_array() || deps->size() > 8) return fail_at(at, "must hold at most 8 row ids");
        std::vector<std::string> seen;
        for (const auto& dep : *deps) {
            if (!dep.is_string()) return fail_at(at, "must contain only row ids");
            auto name = dep.get<std::string>();
            if (name == ids[i] || std::ranges::find(ids, name) == ids.end() || std::ranges::find(seen, name) != seen.end())
                return fail_at(at, "must contain distinct existing row ids other than its own id");
            seen.push_back(name);
        }
    }
    return only_props(path, props, {"title", "rows"}, "is not a Gantt prop");
}

Result<void> check_uploaded_view(std::string_view path, const json& props, std::string_view component) {
    NUBO_TRY(bounded(path, props, "title", 120));
    NUBO_TRY(bounded(path, props, "summary", 300));
    const auto& id = props["uploadId"].get_ref<const std::string&>();
    bool canonical = id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-' &&
                     core::parse_uuid(id).has_value();
    if (!canonical) return fail_at(fmt::format("{}.props.uploadId", path), "must be a canonical hyphenated UUID");
    return only_props(path, props, {"title", "uploadId", "summary"}, fmt::format("is not a {} prop", component));
}

}  // namespace nubo::ui_cards
