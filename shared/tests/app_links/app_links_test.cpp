// Links handed to people: one cleaned base address for all of them, ids as they are, free texts
// percent-encoded.
#include "shared/src/app_links/app_links.hpp"

#include "core/tests/support/env.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using nubo::testing::ScopedEnv;

namespace {

const Uuid kId = *core::parse_uuid("0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a");
const std::string kIdText = "0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a";

TEST(AppLinks, TheBaseAddressIsCleanedAndFallsBackToTheDefault) {
    ScopedEnv port("FRONTEND_PORT", std::nullopt);
    ScopedEnv docs("WORLD_DOCS_URL", std::nullopt);
    const std::string fallback = "http://localhost:3000";
    struct Case {
        std::optional<std::string> set;
        std::string base;
    };
    const Case cases[] = {
        {" https://x// ", "https://x"}, {"https://x/app/", "https://x/app"}, {"/", fallback},
        {" \t ", fallback},             {std::nullopt, fallback},           {"\xff", fallback},
    };
    for (const auto& c : cases) {
        ScopedEnv app("WORLD_APP_URL", c.set);
        EXPECT_EQ(app_links::app_url(), c.base) << c.set.value_or("(unset)");
        EXPECT_EQ(app_links::quest_url(kId), c.base + "/world?quest=" + kIdText);
        EXPECT_EQ(app_links::docs_url(), fallback) << "the documentation has a setting of its own";
    }
    ScopedEnv app("WORLD_APP_URL", "https://app");
    ScopedEnv own_docs("WORLD_DOCS_URL", "https://docs/");
    EXPECT_EQ(app_links::docs_url(), "https://docs");
    EXPECT_EQ(app_links::app_url(), "https://app");
}

TEST(AppLinks, EachLinkNamesItsPlace) {
    ScopedEnv app("WORLD_APP_URL", "https://x");
    const std::string w = "https://x/world?";
    EXPECT_EQ(app_links::region_url(kId), w + "region=" + kIdText);
    EXPECT_EQ(app_links::report_url(kId), w + "report=" + kIdText);
    EXPECT_EQ(app_links::workspace_url(kId), w + "report=" + kIdText + "&workspace=1");
    EXPECT_EQ(app_links::canvas_item_url(kId, "a b"), w + "report=" + kIdText + "&item=a%20b");
    EXPECT_EQ(app_links::workshop_diff_url(kId), w + "workbench=" + kIdText + "&diff=" + kIdText);
    EXPECT_EQ(app_links::message_url("ch#4&x/y z~._-"), w + "msg=ch%234%26x%2Fy%20z~._-");
    EXPECT_EQ(app_links::agent_url("@Ann é"), w + "agent=%40Ann%20%C3%A9");
    EXPECT_EQ(app_links::list_url(kId), w + "list=" + kIdText);
    EXPECT_EQ(app_links::team_url(kId), w + "team=" + kIdText);
    EXPECT_EQ(app_links::todo_url(kId), w + "todo=" + kIdText);
    EXPECT_EQ(app_links::place_url(kId), w + "place=" + kIdText);
}

}  // namespace
