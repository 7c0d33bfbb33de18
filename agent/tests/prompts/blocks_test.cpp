// Finding the blocks that agents end their output with, the way models really write them, and the
// cleaners of agent text.
#include "agent/src/world/prompts/blocks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nubo::prompts {
namespace {

struct BlockCase {
    const char* name;
    std::string output;
    std::optional<std::string> reply;  // none: no block at all
    std::string body;
};

TEST(Blocks, FindsTheLastWellFormedBlock) {
    const BlockCase cases[] = {
        {"the second of two blocks wins, the first stays in the reply",
         "A\n<!-- report\n{\"a\":1}\nreport -->\nB\n<!-- report\n{\"a\":2}\nreport -->", "A\n<!-- report\n{\"a\":1}\nreport -->\nB",
         "{\"a\":2}"},
        {"a missing closing marker at the very end", "Done.\n<!-- report\n{\"a\":1}\n", "Done.", "{\"a\":1}"},
        {"a bare closing marker", "x <!-- report {\"a\":1} -->", "x", "{\"a\":1}"},
        {"a fence closed before the marker", "r\n<!-- report\n```json\n{\"a\":1}\n```\nreport -->", "r", "{\"a\":1}"},
        {"a fence with JSON in capitals", "<!-- report\n```JSON\n[1]\n```\nreport -->", "", "[1]"},
        {"a fence with no info", "<!-- report\n```\n[1]\n```", "", "[1]"},
        {"a python fence only through the fallback, fence and all",
         "<!-- report\n```python\n{\"a\":1}\n```\nreport -->", "", "```python\n{\"a\":1}\n```"},
        {"raw line feeds and tabs in strings are escaped", "<!-- report\n{\"s\":\"a\nb\tc\"}\nreport -->", "",
         "{\"s\":\"a\\nb\\tc\"}"},
        {"a quoted example inside an accepted block is not a block",
         "<!-- report\n{\"s\":\"write <!-- report {} report -->\"}\nreport -->", "",
         "{\"s\":\"write <!-- report {} report -->\"}"},
        {"text after the block is dropped", "hi\n<!-- report\n{}\nreport -->\nthanks", "hi", "{}"},
        {"not JSON, closed: the trimmed text between", "<!-- report\n  status: done \nreport -->", "", "status: done"},
        {"not JSON and never closed", "<!-- report\nstatus: done", std::nullopt, ""},
        {"no space after the comment opener", "<!--report\n{}\nreport -->", std::nullopt, ""},
        {"two spaces after the comment opener", "<!--  report\n{}\nreport -->", std::nullopt, ""},
        {"invalid JSON without control characters is not repaired", "<!-- report\n{\"a\":}\n", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto block = extract_block(c.output, "report");
        ASSERT_EQ(block.has_value(), c.reply.has_value()) << c.name;
        if (!block) continue;
        EXPECT_EQ(block->reply, *c.reply) << c.name;
        EXPECT_EQ(block->body, c.body) << c.name;
    }
}

TEST(Blocks, JsonEndStopsAfterTheLeadingValue) {
    EXPECT_EQ(json_end("  [1, {\"a\": 2}] and more"), 15u);
    EXPECT_EQ(json_end("abc [1]"), std::nullopt);
    EXPECT_EQ(json_end("\"just a string\""), std::nullopt);
    EXPECT_EQ(json_end("{\"a\": "), std::nullopt);
}

TEST(Blocks, ReportFenceNeedsTheReportLabel) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"a heading above a JSON fence", "## Report\n```json\n{\"status\":\"done\"}\n```", "{\"status\":\"done\"}"},
        {"the language word report anywhere", "Summary\n```Report extra\na: 1\n```", "a: 1"},
        {"bold Report with a colon above a bare fence", "**Report:**\n\n```\nx\n  y\n```", "x\n  y"},
        {"yaml under another heading", "Summary\n```yaml\nstatus: done\n```", std::nullopt},
        {"python is never the report", "Report\n```python\nx\n```", std::nullopt},
        {"a later labelled fence wins; lines inside fences are no openings",
         "Report\n```\na\n```\n```\n```json\n```\nReport\n~~~~\nb\n~~~~", "b"},
        {"an unclosed fence ends the scan", "Report\n```json\n{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(report_fence(c.text), c.body) << c.name;
}

TEST(Blocks, FenceOpenings) {
    auto f = fence_opening("  ~~~~ YAML extra ");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->marker, "~~~~");
    EXPECT_EQ(f->language, "yaml");
    EXPECT_FALSE(fence_opening("``json"));
    EXPECT_FALSE(fence_opening("```js`on"));
    EXPECT_TRUE(fence_opening("~~~ a`b")) << "backticks only spoil a backtick fence";
}

TEST(Blocks, PlainDashes) {
    EXPECT_EQ(plain_dashes("a \u2014 b"), "a - b");
    EXPECT_EQ(plain_dashes("a\u2014b"), "a - b");
    EXPECT_EQ(plain_dashes("a \u2013 b"), "a - b");
    EXPECT_EQ(plain_dashes("1\u20132"), "1\u20132");
}

TEST(Blocks, ClipReplyKeepsHeadAndTail) {
    std::string exact(4000, 'x');
    EXPECT_EQ(clip_reply("  " + exact + "\n"), exact);
    auto long_text = std::string(2800, 'h') + std::string(1, 'm') + std::string(1200, 't');
    EXPECT_EQ(clip_reply(long_text),
              std::string(2800, 'h') + "\n\n[... 1 characters cut ...]\n\n" + std::string(1200, 't'));
    std::string letters;
    for (int i = 0; i < 4001; ++i) letters += "\u00e9";
    auto clipped = clip_reply(letters);
    EXPECT_NE(clipped.find("[... 1 characters cut ...]"), std::string::npos) << "characters, not bytes";
}

TEST(Blocks, CleanDiffKeepsTheTail) {
    EXPECT_EQ(clean_diff("\n \n\n"), std::nullopt);
    std::string diff;
    for (int i = 1; i <= 50; ++i) diff += "line " + std::to_string(i) + (i == 11 ? "\r\n" : "\n");
    auto cleaned = clean_diff("\n\n" + diff);
    ASSERT_TRUE(cleaned);
    EXPECT_TRUE(cleaned->starts_with("line 11\nline 12\n")) << "a carriage return before a line feed goes";
    EXPECT_TRUE(cleaned->ends_with("line 50"));
    EXPECT_EQ(clean_diff(std::string(7000, 'd'))->size(), 6000u);
}

}  // namespace
}  // namespace nubo::prompts
