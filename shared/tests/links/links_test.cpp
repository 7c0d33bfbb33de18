// Message references in text, id ranges of prefixes, excerpts and the linked-message record.
#include "shared/src/links/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::links {
namespace {

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for (auto [start, end] : scan(text)) out.emplace_back(text.substr(start, end - start));
    return out;
}

TEST(Links, ScanFindsReferencesOutsideWords) {
    struct Case {
        std::string text;
        std::vector<std::string> found;
    };
    std::vector<Case> cases = {
        {"see msg:ch42 and MSG=0a1b2c3d", {"ch42", "0a1b2c3d"}},
        {"xmsg:ch42", {}},
        {"(msg:ch42) _msg:ch43", {"ch42", "ch43"}},
        {"https://app/world?msg=ch7", {"ch7"}},
        {"msg:0a1b2c3d- and msg:1a2b-3c4d-", {"0a1b2c3d", "1a2b-3c4d"}},
        {"msg:0a1b2 msg:ch msg:ch12x msg:0a1b2g3c", {}},
        {"[what I said earlier](msg:3f2a91c0)", {"3f2a91c0"}},
        {"é:msg:abcdef", {"abcdef"}},
        {"msg", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.found) << c.text;
}

TEST(Links, RefsInTakesEachReferenceOnceAndAtMostEight) {
    EXPECT_EQ(refs_in("msg:ch5 msg:CH5 msg:ch5 msg:abcdef"), (std::vector<std::string>{"ch5", "CH5", "abcdef"}));
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += " msg:ch" + std::to_string(i);
    auto refs = refs_in(ten);
    ASSERT_EQ(refs.size(), kMaxRefs);
    EXPECT_EQ(refs.front(), "ch0");
    EXPECT_EQ(refs.back(), "ch7");
    EXPECT_TRUE(refs_in("no references here").empty());
}

TEST(Links, ParsesTheTwoForms) {
    EXPECT_EQ(parse_ref("CH12"), MessageRef(ChannelRef{12}));
    EXPECT_EQ(parse_ref("ch0"), MessageRef(ChannelRef{0}));
    EXPECT_EQ(parse_ref(" ch123456789012345678 "), MessageRef(ChannelRef{123456789012345678}));
    EXPECT_EQ(parse_ref("ch1234567890123456789"), std::nullopt) << "19 digits";
    EXPECT_EQ(parse_ref("0A1B-2C3D"), MessageRef(PrefixRef{"0a1b2c3d"}));
    EXPECT_EQ(parse_ref("0f8fad5b-d9cb-469f-a165-70867728950e"),
              MessageRef(PrefixRef{"0f8fad5bd9cb469fa16570867728950e"}));
    EXPECT_EQ(parse_ref("0f8fad5bd9cb469fa16570867728950e0"), std::nullopt) << "33 digits";
    EXPECT_EQ(parse_ref("0a1b2"), std::nullopt);
}

TEST(Links, PrefixBounds) {
    auto range = bounds("0a1b2c");
    ASSERT_TRUE(range);
    EXPECT_EQ(core::to_string(range->first), "0a1b2c00-0000-0000-0000-000000000000");
    EXPECT_EQ(core::to_string(range->second), "0a1b2cff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Links, Excerpts) {
    EXPECT_EQ(excerpt("two\t\n words ", 280), "two words");
    EXPECT_EQ(excerpt(std::string(280, 'a'), 280), std::string(280, 'a'));
    EXPECT_EQ(excerpt(std::string(300, 'a'), 280), std::string(280, 'a') + "...");
    EXPECT_EQ(excerpt("abc def", 4), "abc...") << "white space at the cut goes";
    EXPECT_EQ(excerpt("ééé\u00a0ééé", 5), "ééé é...") << "characters, not bytes; no-break space is white space";
}

TEST(Links, LinkedMessageJson) {
    LinkedMessage channel{.ref = "ch42",
                          .kind = "channel",
                          .agent_id = std::nullopt,
                          .channel_id = core::parse_uuid("0a1b2c00-0000-0000-0000-000000000001"),
                          .channel_name = "general",
                          .channel_kind = "channel",
                          .task_id = std::nullopt,
                          .room_kind = std::nullopt,
                          .author = "Ann",
                          .author_kind = "user",
                          .author_emoji = std::nullopt,
                          .excerpt = "hi",
                          .created_at = Timestamp{}};
    EXPECT_EQ(channel.to_json(),
              R"({"ref":"ch42","kind":"channel","agent_id":null,"channel_id":"0a1b2c00-0000-0000-0000-000000000001",)"
              R"("channel_name":"general","channel_kind":"channel","author":"Ann","author_kind":"user",)"
              R"("author_emoji":null,"excerpt":"hi","created_at":"1970-01-01T00:00:00Z"})");
    auto room = channel;
    room.task_id = channel.channel_id;
    room.room_kind = "question";
    auto json = room.to_json();
    EXPECT_NE(json.find(R"("channel_kind":"channel","task_id":"0a1b2c00-0000-0000-0000-000000000001","room_kind":"question","author")"),
              std::string::npos);
}

}  // namespace
}  // namespace nubo::links
