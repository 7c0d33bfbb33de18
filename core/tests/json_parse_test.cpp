#include "core/json/parse.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace json = nubo::core::json;

namespace {

struct BadText {
    const char* name;
    std::string text;
    json::ErrorKind kind;
    const char* path;
    std::size_t line;
    std::size_t column;  // 0: not checked
    const char* reason;  // a part of the reason
};

}  // namespace

TEST(JsonParse, RefusesWhatIsNotJsonAndRepeatedMembersWithPathAndPosition) {
    using K = json::ErrorKind;
    const BadText cases[] = {
        {"duplicate member at depth", "{\"a\":[{\"b\":1,\n \"b\":2}]}", K::data, "$.a[0].b", 2, 2, "duplicate field `b`"},
        {"duplicate through an escape", R"({"a":1,"\u0061":2})", K::data, "$.a", 1, 8, "duplicate field"},
        {"a syntax error after a duplicate wins", R"({"a":1,"a":2)", K::syntax, "$", 1, 13, "unexpected end of text"},
        {"trailing comma in object", R"({"a":1,})", K::syntax, "$", 1, 8, "expected a member name"},
        {"trailing comma in array", "[1,]", K::syntax, "$[1]", 1, 4, "expected a value"},
        {"unclosed array", "[1,2", K::syntax, "$", 1, 5, "unexpected end of text, expected ',' or ']'"},
        {"missing colon", R"({"a" 1})", K::syntax, "$", 1, 6, "expected ':'"},
        {"empty text", "", K::syntax, "$", 1, 1, "unexpected end of text"},
        {"only white space", " \n ", K::syntax, "$", 2, 2, "unexpected end of text"},
        {"trailing characters", R"({"a":1} x)", K::syntax, "$", 1, 9, "trailing characters"},
        {"columns count characters, not bytes", "{\"k\":\"\xC3\xA9\",\"x\":tru}", K::syntax, "$.x", 1, 14, "invalid literal"},
        {"lines after CR LF", "{\"a\":\r\n  nul}", K::syntax, "$.a", 2, 3, "invalid literal"},
        {"invalid UTF-8 in a string", "[\"\xFF\"]", K::syntax, "$[0]", 1, 3, "invalid UTF-8"},
        {"overlong UTF-8", "\"\xC0\xAF\"", K::syntax, "$", 1, 0, "invalid UTF-8"},
        {"encoded surrogate", "\"\xED\xA0\x80\"", K::syntax, "$", 1, 0, "invalid UTF-8"},
        {"lone high surrogate escape", R"(["\ud800x"])", K::syntax, "$[0]", 1, 0, "lone high surrogate"},
        {"lone low surrogate escape", R"("\udc00")", K::syntax, "$", 1, 0, "lone low surrogate"},
        {"raw control character", "\"a\tb\"", K::syntax, "$", 1, 3, "control character"},
        {"unknown escape", R"("\q")", K::syntax, "$", 1, 3, "invalid escape"},
        {"unterminated string", "\"abc", K::syntax, "$", 1, 5, "inside a string"},
        {"leading zero", "01", K::syntax, "$", 1, 2, "must not start with 0"},
        {"bare minus", "-", K::syntax, "$", 1, 2, "expected a digit"},
        {"fraction without digits", "1.", K::syntax, "$", 1, 3, "after the decimal point"},
        {"number too large for a double", "[1e400]", K::syntax, "$[0]", 1, 2, "number out of range"},
        {"byte order mark", "\xEF\xBB\xBF{}", K::syntax, "$", 1, 1, "unexpected byte 0xEF"},
        {"single quotes", "{'a':1}", K::syntax, "$", 1, 2, "expected a member name"},
        {"nesting too deep", std::string(129, '[') + std::string(129, ']'), K::syntax, "", 1, 129, "nesting deeper than 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = json::parse(c.text);
        ASSERT_FALSE(doc.has_value());
        const auto& e = doc.error();
        EXPECT_EQ(e.kind, c.kind);
        if (*c.path) {
            EXPECT_EQ(e.path, c.path);
        }
        EXPECT_EQ(e.position.line, c.line);
        if (c.column) {
            EXPECT_EQ(e.position.column, c.column);
        }
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
    }
}

TEST(JsonParse, ErrorMessageNamesPathLineAndColumn) {
    auto doc = json::parse("{\"a\": [true,\n  false, nope]}");
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().is_syntax());
    EXPECT_EQ(doc.error().message(), "$.a[2]: invalid literal, expected 'null' at line 2, column 10");
    nubo::Error as_error = doc.error();
    EXPECT_EQ(as_error.message(), doc.error().message());
}

TEST(JsonParse, ValuesMatchNlohmannIncludingIntegerKinds) {
    const char* texts[] = {
        "0", "-0", "42", "-42", "18446744073709551615", "18446744073709551616", "9223372036854775807",
        "-9223372036854775808", "-9223372036854775809", "1.5", "-2.5e-3", "1E2", "1e-400", "true", "false",
        "null", R"("plain")", R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t")", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
        R"({"b":[1,{"c":null}],"a":{}})", "[[], {}, [[1]]]", " \t\r\n[1 , 2 ]\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto doc = json::parse(text);
        ASSERT_TRUE(doc) << doc.error().message();
        auto expected = nlohmann::json::parse(text);
        EXPECT_EQ(doc->value(), expected);
        EXPECT_EQ(doc->value().type(), expected.type());
        EXPECT_EQ(doc->value().dump(), expected.dump());
    }
}

TEST(JsonParse, NestingUpToTheLimitIsAccepted) {
    auto doc = json::parse(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'));
    EXPECT_TRUE(doc);
}

TEST(JsonParse, KeepsPositionsOfNestedValuesAcrossMoves) {
    auto parsed = json::parse("{\n  \"list\": [10,\n    {\"deep\": \"x\"}],\n  \"n\": 1\n}");
    ASSERT_TRUE(parsed);
    json::Document doc = std::move(*parsed);  // positions must survive moving the document
    const auto& v = doc.value();
    EXPECT_EQ(doc.position_of(v), (json::Position{1, 1}));
    EXPECT_EQ(doc.position_of(v["list"]), (json::Position{2, 11}));
    EXPECT_EQ(doc.position_of(v["list"][0]), (json::Position{2, 12}));
    EXPECT_EQ(doc.position_of(v["list"][1]["deep"]), (json::Position{3, 14}));
    EXPECT_EQ(doc.position_of(v["n"]), (json::Position{4, 8}));
    nlohmann::json other = 1;
    EXPECT_FALSE(doc.position_of(other).known());
}

TEST(JsonParse, ModelTextKeepsTheLaterOfRepeatedMembers) {
    auto doc = json::parse(R"({"a":1,"b":{"c":2,"c":3},"a":[4]})", json::Repeats::last_wins);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->value(), nlohmann::json::parse(R"({"a":[4],"b":{"c":3}})"));
    EXPECT_FALSE(json::parse("[1,", json::Repeats::last_wins)) << "syntax errors stay errors";
}

TEST(JsonParse, ValueEndIsTheOffsetJustPastTheLeadingValue) {
    EXPECT_EQ(json::value_end(" \n{\"a\":[1,\"}\"]} trailing words"), 15u);
    EXPECT_EQ(json::value_end("{\"a\":1,\"a\":2}x"), 13u) << "a repeated member is still JSON";
    EXPECT_EQ(json::value_end("42 and more"), 2u);
    EXPECT_EQ(json::value_end("{\"a\":"), std::nullopt);
    EXPECT_EQ(json::value_end("nope"), std::nullopt);
}
