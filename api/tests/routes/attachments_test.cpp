// What attachments hand the agent: which files read as text, how the character budgets cut them,
// and the merge of a message's lists with another's.
#include "api/src/routes/world/attachments.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/clarifications/clarification_sources.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;
using nubo::routes::world::inline_files;
using nubo::clarifications::merge_resource_list;
using nubo::routes::world::readable_as_text;

TEST(Attachments, WhatReadsAsText) {
    struct Case {
        const char* mime;
        const char* name;
        bool readable;
    };
    const Case cases[] = {
        {"text/plain", "Makefile", true},
        {"application/x-yaml", "x", true},
        {"application/octet-stream", "notes.MD", true},
        {"application/octet-stream", "Makefile", false},
        {"application/octet-stream", "archive.", false},
        {"image/svg+xml", "logo.svg", false},
        {"Text/plain", "x", false},  // types are compared as written
        {"text", "x", false},
        {"", "main.swift", true},
    };
    for (const auto& c : cases) EXPECT_EQ(readable_as_text(c.mime, c.name), c.readable) << c.mime << " " << c.name;
}

TEST(Attachments, MergedListsTakeOwnItemsFirstWithoutRepeats) {
    json own = json::array(), source = {{"attachments", json::array()}};
    for (int i = 0; i < 10; ++i) own.push_back({{"id", "own-" + std::to_string(i)}});
    for (int i = 0; i < 3; ++i) source["attachments"].push_back({{"id", "own-" + std::to_string(i)}});
    for (int i = 0; i < 7; ++i) source["attachments"].push_back({{"id", "new-" + std::to_string(i)}});
    auto merged = merge_resource_list(own, source, "attachments", "id", 16);
    ASSERT_EQ(merged.size(), 16u);
    EXPECT_EQ(merged[9]["id"], "own-9");
    EXPECT_EQ(merged[10]["id"], "new-0");
    EXPECT_EQ(merged[15]["id"], "new-5");

    // Items without the key are never repeats; values compare as JSON (1 is not "1").
    json mixed = json::array({{{"ref", 1}}, {{"name", "a"}}, {{"name", "a"}}});
    json links = {{"links", json::array({{{"ref", "1"}}, {{"ref", 1}}})}};
    auto kept = merge_resource_list(mixed, links, "links", "ref", 16);
    EXPECT_EQ(kept, json::array({{{"ref", 1}}, {{"name", "a"}}, {{"name", "a"}}, {{"ref", "1"}}}));
    EXPECT_EQ(merge_resource_list(nullptr, json::array(), "links", "ref", 16), json::array());
}

TEST(Attachments, InlineFilesSpendOneBudget) {
    nubo::testing::TestWorld world;
    auto org = world.make.org();
    auto person = world.make.person();
    auto add = [&](const std::string& mime, const std::string& name, const std::string& content) {
        std::vector<std::uint8_t> bytes(content.begin(), content.end());
        auto id = world.conn
                      .query_scalar<Uuid>("INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id)"
                                          " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                                          mime, name, static_cast<std::int32_t>(bytes.size()), bytes, person, org)
                      .value();
        return json{{"id", core::to_string(id)}, {"mime", mime}, {"name", name}};
    };
    // Two-byte characters: the budgets count characters, not bytes.
    std::string long_text;
    for (int i = 0; i < 70000; ++i) long_text += "\xc3\xa9";
    json attachments = json::array({add("text/plain", "a.txt", long_text), add("text/plain", "b.txt", long_text),
                                    add("image/png", "c.png", "png"), add("text/plain", "bad.txt", "\xff\xfe"),
                                    add("text/plain", "d.txt", long_text), add("text/plain", "e.txt", "late"),
                                    json{{"id", "not an id"}, {"mime", 3}}});
    auto files = nubo::testing::run_task(inline_files(*world.state, attachments, org));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 6u) << "the picture has no entry";
    auto chars = [](const json& file) { return file["text"].get<std::string>().size() / 2; };
    EXPECT_EQ(chars((*files)[0]), 60000u);
    EXPECT_EQ((*files)[0]["truncated"], true);
    EXPECT_EQ(chars((*files)[1]), 60000u);
    EXPECT_FALSE((*files)[2].contains("text")) << "not UTF-8";
    EXPECT_FALSE((*files)[2].contains("truncated"));
    EXPECT_EQ(chars((*files)[3]), 30000u);
    EXPECT_EQ((*files)[3]["truncated"], true);
    EXPECT_EQ((*files)[4], json({{"id", attachments[5]["id"]}, {"mime", "text/plain"}, {"name", "e.txt"}}))
        << "the budget is spent";
    EXPECT_EQ((*files)[5], json({{"id", nullptr}, {"mime", ""}, {"name", "file"}}));

    // Another organisation's upload is not read.
    auto theirs = nubo::testing::run_task(inline_files(*world.state, json::array({attachments[5]}), world.make.org()));
    ASSERT_TRUE(theirs);
    EXPECT_FALSE((*theirs)[0].contains("text"));
}
