#include "core/yaml/node.hpp"

#include "core/yaml/json.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace yaml = nubo::core::yaml;

namespace {

yaml::Node parse_one(std::string_view text) {
    auto doc = yaml::parse(text);
    EXPECT_TRUE(doc) << doc.error().what();
    EXPECT_TRUE(doc && *doc);
    return doc && *doc ? **doc : yaml::Node{};
}

}  // namespace

TEST(YamlNode, TellsEmptyFromNullFromEmptyText) {
    auto root = parse_one(
        "empty:\n"
        "tilde: ~\n"
        "word: Null\n"
        "quoted: \"\"\n"
        "quoted_null: 'null'\n"
        "tagged_text: !!str\n"
        "tagged_null: !!null \"\"\n"
        "block: |\n"
        "  two\n"
        "  lines\n"
        "number: 012\n");
    ASSERT_TRUE(root.is_mapping());
    struct Case {
        const char* key;
        bool empty;
        bool null;
        yaml::ScalarStyle style;
        const char* text;
    } cases[] = {
        {"empty", true, false, yaml::ScalarStyle::plain, ""},
        {"tilde", false, true, yaml::ScalarStyle::plain, "~"},
        {"word", false, true, yaml::ScalarStyle::plain, "Null"},
        {"quoted", false, false, yaml::ScalarStyle::double_quoted, ""},
        {"quoted_null", false, false, yaml::ScalarStyle::single_quoted, "null"},
        {"tagged_text", false, false, yaml::ScalarStyle::plain, ""},
        {"tagged_null", false, true, yaml::ScalarStyle::double_quoted, ""},
        {"block", false, false, yaml::ScalarStyle::literal, "two\nlines\n"},
        {"number", false, false, yaml::ScalarStyle::plain, "012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto* n = root.find(c.key);
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(n->is_scalar());
        EXPECT_EQ(n->is_empty(), c.empty);
        EXPECT_EQ(n->is_null(), c.null);
        EXPECT_EQ(n->style, c.style);
        EXPECT_EQ(n->text, c.text);
    }
    EXPECT_EQ(root.find("tagged_text")->tag, "tag:yaml.org,2002:str");
}

TEST(YamlNode, KeepsOrderRepeatedKeysAndPositions) {
    auto root = parse_one("b: 1\na:\n  - x\n  - {k: v}\nb: 3\n");
    ASSERT_EQ(root.entries.size(), 3u);
    EXPECT_EQ(root.entries[0].key.text, "b");
    EXPECT_EQ(root.entries[1].key.text, "a");
    EXPECT_EQ(root.entries[2].key.text, "b");
    EXPECT_EQ(root.find("b")->text, "1");  // the first; whether a repeat is allowed is the reader's call
    EXPECT_EQ(root.entries[2].key.mark, (yaml::Mark{5, 1}));
    const auto& list = root.entries[1].value;
    ASSERT_TRUE(list.is_sequence());
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].mark, (yaml::Mark{3, 5}));
    EXPECT_TRUE(list.items[1].is_mapping());
    EXPECT_EQ(list.items[1].mark, (yaml::Mark{4, 5}));
    EXPECT_EQ(list.items[1].find("k")->mark, (yaml::Mark{4, 9}));
}

TEST(YamlNode, FollowsAliases) {
    auto root = parse_one("base: &b\n  models: [a, b]\nuse: *b\nlist: [&x one, *x]\n");
    const auto* use = root.find("use");
    ASSERT_TRUE(use && use->is_mapping());
    ASSERT_NE(use->find("models"), nullptr);
    EXPECT_EQ(use->find("models")->items.size(), 2u);
    EXPECT_EQ(use->mark, (yaml::Mark{3, 6}));  // errors about the copy point at the alias
    const auto* list = root.find("list");
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[1].text, "one");
}

TEST(YamlNode, ParsesExactlyOneDocument) {
    // A default view has no bytes behind it at all.
    for (std::string_view none : {std::string_view(), std::string_view(""), std::string_view("# only a comment\n"),
                                  std::string_view("\n\n")}) {
        auto doc = yaml::parse(none);
        ASSERT_TRUE(doc) << doc.error().what();
        EXPECT_FALSE(*doc) << none;
    }
    auto bare = yaml::parse("---\n");
    ASSERT_TRUE(bare && *bare);
    EXPECT_TRUE((*bare)->is_empty());
    EXPECT_TRUE(yaml::parse("a: 1\n...\n"));

    auto two = yaml::parse("a: 1\n---\nb: 2\n");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().what(), "YAML: a second document starts at line 2, column 1; only one is allowed");
}

TEST(YamlNode, RefusesBadTextWithItsPosition) {
    struct Case {
        const char* name;
        std::string text;
        const char* part;
    } cases[] = {
        {"unclosed flow sequence", "a: [1, 2\nb: 3\n",
         "line 2, column 2 (while parsing a flow sequence that started at line 1, column 4)"},
        {"bad indentation", "a:\n  b: 1\n c: 2\n", "line 3, column 2"},
        {"unknown alias", "a: *nowhere\n", "unknown alias *nowhere at line 1, column 4"},
        {"alias inside its own anchor", "a: &x [*x]\n", "unknown alias *x"},
        {"too deep", std::string(yaml::kMaxDepth + 1, '[') + std::string(yaml::kMaxDepth + 1, ']'),
         "nesting deeper than 128 levels"},
        {"aliases that blow up",
         "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
         "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
         "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
         "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
         "aliases expand to more than 100000 nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = yaml::parse(c.text);
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().what().find(c.part), std::string::npos) << doc.error().what();
    }
}

TEST(YamlNode, ReadsAsJsonByTheCoreSchema) {
    auto doc = yaml::parse(
        "status: done\nflag: True\nempty:\nnull_word: ~\nn: -12\nf: 2.5e1\nquoted: \"true\"\ntagged: !!str 7\n"
        "list: [a, 1]\nnested: {k: v}\ntext: |\n  two\n  lines\nstatus: later\n");
    ASSERT_TRUE(doc && *doc);
    auto value = yaml::to_json(**doc);
    EXPECT_EQ(value, nlohmann::json::parse(R"({"status":"later","flag":true,"empty":null,"null_word":null,"n":-12,
        "f":25.0,"quoted":"true","tagged":"7","list":["a",1],"nested":{"k":"v"},"text":"two\nlines\n"})"));
}
