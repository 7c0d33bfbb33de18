// The search's text helpers: escaped patterns, quest id prefixes, when a trigram index can help,
// Markdown markers, and the piece of text shown around a match.
#include "shared/src/search/search_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nubo::search {
namespace {

TEST(SearchText, LikePattern) {
    struct Case {
        std::string text, pattern;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"  50%_off\\x \t", "%50\\%\\_off\\\\x%"},
             {"   ", "%%"},
             {"\u00a0plain\u3000", "%plain%"},
         })
        EXPECT_EQ(like_pattern(c.text), c.pattern) << c.text;
}

TEST(SearchText, IdPrefix) {
    struct Case {
        std::string text;
        std::optional<std::string> prefix;
    };
    const std::string uuid = "3F2A9B10-0000-4000-8000-00000000ABCD";
    for (const auto& c : std::initializer_list<Case>{
             {"quest:#3F2A9B", "3f2a9b%"},
             {" quest:quest:##3f2a9b-0 ", "3f2a9b-0%"},
             {"#3f2a9", std::nullopt},
             {"3f2a9b 3f2a9b", std::nullopt},
             {"#quest:3f2a9b", std::nullopt},
             {"Quest:3f2a9b", std::nullopt},
             {uuid, "3f2a9b10-0000-4000-8000-00000000abcd%"},
             {uuid + "a", std::nullopt},
             {"", std::nullopt},
             {"quest:#", std::nullopt},
         })
        EXPECT_EQ(id_prefix(c.text), c.prefix) << c.text;
}

TEST(SearchText, TrigramIndexable) {
    struct Case {
        std::string text;
        bool indexable;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"a-b-c-d", false},
             {"ab c", false},
             {"a bcd", true},
             {"\u6f22\u5b57\u5e73", true},
             {"12%", false},
             {"x99", true},
             {"", false},
         })
        EXPECT_EQ(trigram_indexable(c.text), c.indexable) << c.text;
}

TEST(SearchText, PlainMarkdown) {
    EXPECT_EQ(plain_markdown("## *Big* > note"), " Big  note");
    EXPECT_EQ(plain_markdown("`code` snake_case - [link]"), "code snake_case - [link]");
}

TEST(SearchText, SnippetAroundTheMatch) {
    // Distinct filler, so that a piece's place in the text shows where it was cut.
    auto filler = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 7);
        return out;
    };
    EXPECT_EQ(snippet("  short \n\t text   here ", "text", 160), "short text here");

    auto text = filler(500) + "NEEDLE" + filler(494);
    auto mid = snippet(text, " needle ", 160);
    EXPECT_EQ(mid, "..." + text.substr(447, 160) + "...");

    auto late = filler(950) + "needle" + filler(44);
    EXPECT_EQ(snippet(late, "needle", 160), "..." + late.substr(1000 - 160));
    auto early = filler(10) + "needle" + filler(984);
    EXPECT_EQ(snippet(early, "needle", 160), early.substr(0, 160) + "...");

    for (std::string query : {"absent", "", "   "})
        EXPECT_EQ(snippet(text, query, 160), text.substr(0, 160) + "...") << query;
    // A capital I with a dot lowers to two characters: positions no longer line up.
    auto dotted = "\u0130" + filler(500) + "needle" + filler(500);
    EXPECT_EQ(snippet(dotted, "needle", 160), dotted.substr(0, 2 + 159) + "...");
}

TEST(SearchText, SnippetCountsCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\u00e9";
    text += "x";
    auto piece = snippet(text, "x", 10);
    EXPECT_EQ(piece, "..." + text.substr(text.size() - 1 - 9 * 2));
}

}  // namespace
}  // namespace nubo::search
