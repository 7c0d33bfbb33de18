#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/json/parse.hpp"

namespace json = nubo::core::json;

TEST(JsonWriter, KeepsTheCallersOrderAndWritesCompactText) {
    auto id = nubo::core::parse_uuid("0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F");
    auto at = nubo::core::parse_rfc3339("2024-05-01T12:00:00.120Z");
    ASSERT_TRUE(id && at);
    json::ObjectWriter w;
    w.integer("seq", -7)
        .string("type", "quote\" back\\ nl\n ctl\x01 caf\xC3\xA9")
        .uuid("agent_id", std::optional<nubo::Uuid>{})
        .uuid("task_id", *id)
        .value("payload", nlohmann::json{{"z", 1}, {"a", nullptr}})
        .timestamp("created_at", *at)
        .boolean("quiet", false)
        .null("org_id")
        .raw("pre", "[1,2]");
    auto text = w.finish();
    EXPECT_EQ(text,
              R"({"seq":-7,"type":"quote\" back\\ nl\n ctl\u0001 caf)"
              "\xC3\xA9"
              R"(","agent_id":null,"task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f",)"
              R"("payload":{"a":null,"z":1},"created_at":"2024-05-01T12:00:00.120Z","quiet":false,"org_id":null,"pre":[1,2]})");
    EXPECT_TRUE(json::parse(text));
    EXPECT_EQ(w.finish(), "{}");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
    std::string out;
    json::append_quoted(out, "a\xFF" "b");
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

namespace {
struct Pair {
    std::string name;
    std::optional<double> weight;
    void write_json(json::ObjectWriter& w) const { w.field("name", name).field("weight", weight); }
};
}  // namespace

TEST(JsonWriter, FieldsOfEveryKindNestInOrder) {
    std::map<std::string, std::uint64_t> counts{{"b", 2}, {"B", 1}, {"\xC3\xA9", 3}, {"a", UINT64_MAX}};
    json::ObjectWriter w;
    w.field("pairs", std::vector<Pair>{{"x", 2.0}, {"y", std::nullopt}})
        .field("counts", counts)
        .field("none", std::optional<std::string>{})
        .field_if_some("left_out", std::optional<int>{})
        .field_if_some("kept", std::optional<int>{0})
        .field("signed", std::int32_t{-3});
    // Maps in ascending byte order: capitals before small letters, UTF-8 after ASCII.
    EXPECT_EQ(w.finish(), R"({"pairs":[{"name":"x","weight":2.0},{"name":"y","weight":null}],)"
                          R"("counts":{"B":1,"a":18446744073709551615,"b":2,")"
                          "\xC3\xA9"
                          R"(":3},"none":null,"kept":0,"signed":-3})");
    EXPECT_EQ(json::to_value(Pair{"z", 0.5}), (nlohmann::json{{"name", "z"}, {"weight", 0.5}}));
}

TEST(JsonWriter, NumbersAreTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},         {2.0, "2.0"},          {0.25, "0.25"},
        {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},               {123456.5, "123456.5"},
        {1e15, "1000000000000000.0"},               {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},     {1.5e17, "1.5e17"},     {0.0001, "0.0001"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"}, {-42.0, "-42.0"},       {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "null"},                 {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        json::append_number(out, c.value);
        EXPECT_EQ(out, c.text);
        if (std::isfinite(c.value)) {
            EXPECT_EQ(nlohmann::json::parse(out).get<double>(), c.value);
        }
    }
}
