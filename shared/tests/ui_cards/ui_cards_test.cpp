// Cards are checked whole before they go anywhere: each refusal names the offending path, and what
// passes comes back in its normal form.
#include "shared/src/ui_cards/ui_cards.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::ui_cards {
namespace {

using nlohmann::json;

json card(json elements, std::string root = "r") { return {{"root", root}, {"elements", std::move(elements)}}; }

json with_props(std::string type, json props) { return card({{"r", {{"type", type}, {"props", std::move(props)}}}}); }

TEST(UiCards, NormalFormKeepsWhatCounts) {
    auto described = card({{"r", {{"type", "Card"}, {"children", {"b"}}, {"extra", 1}, {"visible", nullptr}}},
                      {"b",
                       {{"type", "Button"},
                        {"props", {{"label", "Go"}}},
                        {"on", {{"press", {{"action", "reply"}, {"params", {{"text", "go"}}}}}}}}}});
    described["state"] = {{"pick", 1}};
    described["other"] = true;
    auto normal = normalize(described);
    ASSERT_TRUE(normal) << normal.error().what();
    EXPECT_EQ(normal->dump(),
              R"({"elements":{"b":{"children":[],"on":{"press":{"action":"reply","params":{"text":"go"}}},"props":{"label":"Go"},"type":"Button"},"r":{"children":["b"],"props":{},"type":"Card"}},"root":"r","state":{"pick":1}})");
}

TEST(UiCards, RefusalsNameThePath) {
    json many = json::object();
    for (int i = 0; i < 81; ++i) many["e" + std::to_string(i)] = {{"type", "Divider"}};
    json deep = json::object();
    for (int i = 0; i <= 13; ++i)
        deep["e" + std::to_string(i)] = {{"type", "Stack"}, {"children", i < 13 ? json{"e" + std::to_string(i + 1)} : json::array()}};
    std::pair<json, std::string> cases[] = {
        {json::array(), "spec must be an object with root and elements"},
        {card(json::object()), "spec.elements must hold 1 to 80 elements, got 0"},
        {card(many, "e0"), "spec.elements must hold 1 to 80 elements, got 81"},
        {card({{"x", {{"type", "Divider"}}}}), "spec.root \"r\" is not in elements"},
        {card({{"r", {{"type", "Slider"}}}}),
         "elements.r.type \"Slider\" is not a component; use one of Card, Stack, Heading, Text, Metric, Progress, Badge, "
         "Table, Chart, Diff, Gantt, FlameGraph, Patch, List, Divider, Ref, Link, Button, TextInput, Select, Checkbox"},
        {with_props("Text", json::object()), "elements.r.props.text: is required and must be a string"},
        {with_props("Progress", {{"value", 101}}), "elements.r.props.value: is required and must be a number from 0 to 100"},
        {card({{"r", {{"type", "Text"}, {"props", {{"text", ""}}}, {"children", {"r"}}}}}),
         "elements.r: Text has no children; only Card and Stack hold children"},
        {card({{"r", {{"type", "Stack"}, {"children", {"r"}}}}}), "elements.r.children loops back to \"r\""},
        {card(deep, "e0"), "spec nests deeper than 12 levels"},
        {card({{"r", {{"type", "Divider"}}}, {"x", {{"type", "Divider"}}}}),
         "some elements are never reached from root; list them in a Card or Stack's children or drop them"},
        {card({{"r", {{"type", "Button"}, {"props", {{"label", "x"}}}, {"on", {{"press", {{"action", "open"}}}}}}}}),
         "elements.r.on.press: action must be one of reply, submit, setState, pushState, removeState, validateForm"},
        {with_props("Chart", {{"kind", "pie"}, {"labels", {"a", "b"}}, {"series", {{{"name", "s"}, {"values", {1, -1}}}}}}),
         "elements.r.props.series[0].values: cannot be negative in a pie chart"},
        {with_props("Chart", {{"labels", {"a"}}, {"series", {{{"name", "s"}, {"values", {1, 2}}}}}}),
         "elements.r.props.series[0].values: must hold 1 numbers, one per label"},
        {with_props("Diff", {{"path", "a"}, {"patch", "p"}, {"summary", "s"}, {"startLine", 3}}),
         "elements.r.props.startLine: requires line"},
        {with_props("Diff", {{"path", "a"}, {"patch", "p"}, {"summary", "s"}, {"line", 0}}),
         "elements.r.props.line: must be an integer from 1 to 2147483647"},
        {with_props("Gantt", {{"title", "t"}, {"rows", {{{"id", "a"}, {"label", "A"}, {"start", "2026-02-30"}, {"end", "2026-03-01"}}}}}),
         "elements.r.props.rows[0].start: must be a real date in YYYY-MM-DD form"},
        {with_props("Gantt", {{"title", "t"}, {"rows", {{{"id", "a"}, {"label", "A"}, {"dependsOn", {"a"}}}}}}),
         "elements.r.props.rows[0].dependsOn: must contain distinct existing row ids other than its own id"},
        {with_props("Patch", {{"title", "t"}, {"summary", "s"}, {"uploadId", "0123456789abcdef0123456789abcdef"}}),
         "elements.r.props.uploadId: must be a canonical hyphenated UUID"},
    };
    for (const auto& [described, text] : cases) {
        auto normal = normalize(described);
        ASSERT_FALSE(normal) << text;
        EXPECT_EQ(normal.error().message(), text);
    }
    std::string big(33000, 'x');
    auto large = normalize(with_props("Text", {{"text", big}}));
    ASSERT_FALSE(large);
    EXPECT_TRUE(large.error().message().starts_with("spec is 330")) << large.error().message();
}

}  // namespace
}  // namespace nubo::ui_cards
