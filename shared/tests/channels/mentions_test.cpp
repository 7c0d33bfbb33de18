// The text side of channels: mention tokens, names written out as handles, first names, thread
// references, quotes as stored, and the lines agents read.
#include "shared/src/channels/channel.hpp"
#include "shared/src/channels/mentions.hpp"
#include "shared/src/quotes/quotes.hpp"
#include "shared/src/replies/replies.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::channels {
namespace {

using Tokens = std::vector<std::string>;

TEST(Mentions, TokensAreNormalisedSortedAndDistinct) {
    struct Case {
        const char* text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"no mention", {}},
        {"ends in @", {}},
        {"@Tess, @TESS and @tess.", {"tess"}},
        {"a@b @c", {"c"}},
        {"@@rook", {"rook"}},
        {"@ana_maria-lu", {"anamarialu"}},
        {"@...", {""}},
        {"@zed then @Ålex", {"zed", "ålex"}},
        {"(@here) @channel", {"channel", "here"}},
    };
    for (const auto& c : cases) EXPECT_EQ(mention_tokens(c.text), c.tokens) << c.text;
}

TEST(Mentions, BroadcastChannelWinsAndEveryoneIsNone) {
    EXPECT_EQ(broadcast_token({"here", "channel"}), "channel");
    EXPECT_EQ(broadcast_token({"here"}), "here");
    EXPECT_EQ(broadcast_token({"everyone"}), std::nullopt);
}

TEST(Mentions, DisplayNamesAreSpelledOutLongestFirst) {
    std::vector<NamePair> short_first = {{"Tess", "tess"}, {"Tess Quill", "tessq"}};
    std::vector<NamePair> long_first = {{"Tess Quill", "tessq"}, {"Tess", "tess"}};
    EXPECT_EQ(spell_out_mentions("ask @Tess Quill now", short_first), "ask @tessq now");
    EXPECT_EQ(spell_out_mentions("ask @Tess Quill now", long_first), "ask @tessq now");
    std::vector<NamePair> tess = {{"Tess Quill", "tessquill"}};
    EXPECT_EQ(spell_out_mentions("@tess quill, hi", tess), "@tessquill, hi");
    EXPECT_EQ(spell_out_mentions("@Tess Quillan", tess), "@Tess Quillan");
    EXPECT_EQ(spell_out_mentions("x@Tess Quill", tess), "x@Tess Quill");
    EXPECT_EQ(spell_out_mentions("a @ b", {{"  ", "x"}}), "a @ b") << "a blank name matches nothing";
}

TEST(Mentions, FirstNamesNameOnlyOnePerson) {
    auto tess = *core::parse_uuid("00000000-0000-0000-0000-0000000000a1");
    auto day = *core::parse_uuid("00000000-0000-0000-0000-0000000000a2");
    auto blank = *core::parse_uuid("00000000-0000-0000-0000-0000000000a3");
    std::vector<PersonEntry> both = {{tess, "Tess Quill"}, {day, "Tess Day"}};
    std::vector<PersonEntry> one = {{tess, "Tess Quill"}, {blank, "🙂"}};
    EXPECT_TRUE(first_name_mentions({"tess"}, both, {}).empty());
    EXPECT_EQ(first_name_mentions({"tess", "tess"}, one, {}), std::vector<Uuid>{tess});
    EXPECT_TRUE(first_name_mentions({"tess"}, one, {"tess"}).empty());
    EXPECT_TRUE(first_name_mentions({""}, one, {}).empty()) << "the empty token names nobody";
}

TEST(Mentions, PersonHandleAndSpeaker) {
    EXPECT_EQ(person_handle("Tess Quill-Day"), "tess-quillday");
    EXPECT_EQ(person_handle("🙂 !"), "");
    EXPECT_EQ(speaker("user", std::string("Tess Quill")), "Tess Quill (@tess-quill)");
    EXPECT_EQ(speaker("user", std::string("🙂")), "🙂");
    EXPECT_EQ(speaker("agent", std::string("Ada")), "Ada");
    EXPECT_EQ(speaker("system", std::nullopt), "");
}

TEST(Mentions, ChannelReplyReferences) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"msg:ch42", 42}, {"ch42", 42},    {"#42", 42},         {"msg:42", 42},
        {"42", 42},       {" msg:ch7 ", 7}, {"+5", 5},           {"main", std::nullopt},
        {"msg:ch", std::nullopt}, {"msg:0", std::nullopt}, {"msg:-3", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"4 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(replies::channel_reply_ref(c.text), c.id) << c.text;
}

TEST(Quotes, CleanKeepsKnownSourcesAndTrims) {
    using nlohmann::json;
    auto source_of = [](const std::string& source) -> std::optional<std::string> {
        auto q = quotes::clean(json{{"text", "t"}, {"source", source}});
        if (!q || !q->contains("source")) return std::nullopt;
        return (*q)["source"].get<std::string>();
    };
    EXPECT_EQ(source_of(" quest:0123abcd "), "quest:0123abcd");
    EXPECT_EQ(source_of("msg:ch123"), "msg:ch123");
    EXPECT_EQ(source_of("team:00000000-0000-0000-0000-000000000001"), "team:00000000-0000-0000-0000-000000000001");
    for (const char* dropped : {"msg:chabc", "team:0123abcd", "practice:12-34-56", "quest:", "wiki:1", "todo:xyz"})
        EXPECT_EQ(source_of(dropped), std::nullopt) << dropped;

    auto q = quotes::clean(json{{"text", "  hello  "}, {"label", " L "}, {"context", "hello"}, {"extra", 1}});
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, (json{{"text", "hello"}, {"label", "L"}})) << "context equal to the text is dropped";
    EXPECT_EQ(quotes::clean(json{{"text", "   "}}), std::nullopt);
    EXPECT_EQ(quotes::clean(json("text")), std::nullopt);
    EXPECT_EQ(quotes::clean(std::nullopt), std::nullopt);
    auto long_text = quotes::clean(json{{"text", std::string(2100, 'x')}});
    EXPECT_EQ((*long_text)["text"].get<std::string>().size(), 2000u);
}

TEST(ChannelLines, ChannelMessageAndThreadLines) {
    Channel channel{.id = *core::parse_uuid("00000000-0000-0000-0000-0000000000c1"), .name = "design", .topic = {},
                    .kind = "channel", .created_at = {}, .org_id = {}};
    EXPECT_EQ(channel_line(channel), "- #design (00000000-0000-0000-0000-0000000000c1)");
    channel.topic = "the look";
    EXPECT_EQ(channel_line(channel), "- #design (00000000-0000-0000-0000-0000000000c1): the look");

    ChannelMessage m;
    m.id = 9;
    m.author_kind = "user";
    m.author_name = "Tess Quill";
    m.body = "hi";
    m.created_at = *core::parse_rfc3339("2026-03-07T10:05:59Z");
    EXPECT_EQ(message_line(m), "[msg:ch9] 10:05 Tess Quill (@tess-quill): hi");
    m.reply_count = 1;
    EXPECT_EQ(message_line(m), "[msg:ch9] 10:05 Tess Quill (@tess-quill): hi (1 reply, read_thread to see it)");
    m.reply_count = 2;
    EXPECT_EQ(message_line(m), "[msg:ch9] 10:05 Tess Quill (@tess-quill): hi (2 replies, read_thread to see them)");
    EXPECT_EQ(thread_line(m), "[msg:ch9] Mar 07 10:05 Tess Quill (@tess-quill): hi");
}

}  // namespace
}  // namespace nubo::channels
