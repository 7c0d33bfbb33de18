#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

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
