// GitHub notifications as the runner builds them from GitHub's API and the server checks and
// turns them into events: the address rules, validation, event types, payloads and the written form.
#include "core/tests/support/env.hpp"
#include "shared/src/github_feed/notification.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using github_feed::GithubNotification;
using nlohmann::json;

namespace {

const std::string kApi = "https://api.github.com/repos/acme/tool/";

GithubNotification valid() {
    GithubNotification n;
    n.id = "123";
    n.updated_at = *core::parse_rfc3339("2024-05-01T10:00:00Z");
    n.reason = "comment";
    n.repo = "Acme/Tool";
    n.subject_type = "PullRequest";
    n.title = "Fix it";
    n.number = 7;
    n.url = "https://github.com/Acme/Tool/pull/7";
    return n;
}

}  // namespace

TEST(GithubNotification, SubjectLinkFollowsTheApiAddress) {
    struct Case {
        std::string api;
        const char* type;
        std::optional<std::int64_t> number;
        const char* page;
    };
    const Case cases[] = {
        {kApi + "pulls/123", "PullRequest", 123, "https://github.com/acme/tool/pull/123"},
        {kApi + "pulls/123/comments", "PullRequest", 123, "https://github.com/acme/tool/pull/123"},
        {kApi + "pulls/0042", "PullRequest", 42, "https://github.com/acme/tool/pull/42"},
        {kApi + "issues/9", "Issue", 9, "https://github.com/acme/tool/issues/9"},
        {kApi + "discussions/3", "Discussion", 3, "https://github.com/acme/tool/discussions/3"},
        {kApi + "pulls/abc", "PullRequest", std::nullopt, "https://github.com/acme/tool"},
        {kApi + "pulls", "PullRequest", std::nullopt, "https://github.com/acme/tool"},
        {kApi + "commits/" + std::string(40, 'a'), "Commit", std::nullopt,
         "https://github.com/acme/tool/commit/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {kApi + "commits/abz", "Commit", std::nullopt, "https://github.com/acme/tool"},
        {"https://api.github.com/repos/other/x/pulls/5", "CheckSuite", std::nullopt,
         "https://github.com/acme/tool/actions"},
    };
    for (const auto& c : cases) {
        auto link = github_feed::subject_link(c.api, "acme/tool", c.type);
        EXPECT_EQ(link.number, c.number) << c.api;
        EXPECT_EQ(link.url, c.page) << c.api;
    }
}

TEST(GithubNotification, ValidationNamesTheFirstFault) {
    using Edit = void (*)(GithubNotification&);
    const std::pair<Edit, const char*> cases[] = {
        {[](GithubNotification&) {}, nullptr},
        {[](GithubNotification& n) { n.id = "12a"; }, "invalid notification id"},
        {[](GithubNotification& n) { n.id = std::string(33, '1'); }, "invalid notification id"},
        {[](GithubNotification& n) { n.repo = "acme"; }, "invalid repository"},
        {[](GithubNotification& n) { n.repo = "acme/tool/x"; }, "invalid repository"},
        {[](GithubNotification& n) { n.repo = "../tool"; }, "invalid repository"},
        {[](GithubNotification& n) { n.reason = "a-b"; }, "invalid reason or subject type"},
        {[](GithubNotification& n) { n.subject_type = ""; }, "invalid reason or subject type"},
        {[](GithubNotification& n) { n.url = "https://github.com.evil.test/x"; }, "invalid link"},
        {[](GithubNotification& n) { n.url = ""; }, nullptr},
        {[](GithubNotification& n) { n.actor = "bot[bot]"; }, nullptr},
        {[](GithubNotification& n) { n.actor = "a b"; }, "invalid actor"},
        {[](GithubNotification& n) { n.number = 0; }, "invalid number"},
    };
    for (const auto& [edit, fault] : cases) {
        auto n = valid();
        edit(n);
        auto found = n.validate();
        if (fault) EXPECT_EQ(found, std::optional<std::string>(fault));
        else EXPECT_EQ(found, std::nullopt);
    }
}

TEST(GithubNotification, EventTypeAndPayload) {
    const std::tuple<const char*, const char*, const char*> types[] = {
        {"review_requested", "PullRequest", "github.review_requested"},
        {"assign", "Issue", "github.assigned"},
        {"team_mention", "Issue", "github.mention"},
        {"manual", "Issue", "github.comment"},
        {"state_change", "PullRequest", "github.state_change"},
        {"ci_activity", "PullRequest", "github.ci"},
        {"subscribed", "CheckSuite", "github.ci"},
        {"subscribed", "Issue", "github.other"},
    };
    for (const auto& [reason, type, expected] : types) {
        auto n = valid();
        n.reason = reason;
        n.subject_type = type;
        EXPECT_EQ(n.event_type(), expected) << reason << " " << type;
    }

    auto owner = *core::parse_uuid("0b7d3c1e-0000-4000-8000-000000000001");
    auto n = valid();
    n.title = "  " + std::string(400, 't');
    n.snippet = "   ";
    auto p = n.payload(owner);
    EXPECT_EQ(p["repo"], "acme/tool");
    EXPECT_EQ(p["repo_name"], "Acme/Tool");
    EXPECT_EQ(p["title"], std::string(297, 't') + "...");
    EXPECT_EQ(p["number"], 7);
    EXPECT_EQ(p["updated_at"], "2024-05-01T10:00:00Z");
    EXPECT_EQ(p["owner_user_id"], "0b7d3c1e-0000-4000-8000-000000000001");
    EXPECT_FALSE(p.contains("snippet")) << "a blank snippet is left out";
    EXPECT_FALSE(p.contains("actor"));
    EXPECT_FALSE(p.contains("branch"));

    n.reason = "ci_activity";
    n.title = "CI failed for main branch";
    n.number.reset();
    EXPECT_EQ(n.payload(owner)["branch"], "main");
    EXPECT_FALSE(n.payload(owner).contains("number"));
}

TEST(GithubNotification, FromApiKeepsOnlyUsableItemsAndWritesSortedKeys) {
    json item = {
        {"id", "555"},
        {"reason", "mention"},
        {"updated_at", "2024-05-01T12:00:00+02:00"},
        {"repository", {{"full_name", "acme/tool"}}},
        {"subject",
         {{"type", "PullRequest"},
          {"title", "Add"},
          {"url", kApi + "pulls/12"},
          {"latest_comment_url", kApi + "issues/comments/99"}}},
    };
    auto n = GithubNotification::from_api(item);
    ASSERT_TRUE(n);
    EXPECT_EQ(core::to_rfc3339(n->updated_at), "2024-05-01T10:00:00Z");
    EXPECT_EQ(n->number, 12);
    EXPECT_EQ(n->comment_api_url, kApi + "issues/comments/99");
    auto text = n->to_json().dump();
    EXPECT_EQ(text,
              R"({"actor":"","comment_api_url":")" + kApi +
                  R"(issues/comments/99","id":"555","number":12,"reason":"mention","repo":"acme/tool","snippet":"",)"
                  R"("subject_type":"PullRequest","title":"Add","updated_at":"2024-05-01T10:00:00Z",)"
                  R"("url":"https://github.com/acme/tool/pull/12"})");

    auto elsewhere = item;
    elsewhere["subject"]["latest_comment_url"] = "https://evil.test/x";
    elsewhere["subject"]["url"] = "https://api.github.com/repos/acme/tool/releases/1";
    auto plain = GithubNotification::from_api(elsewhere);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->to_json().contains("comment_api_url"));
    EXPECT_TRUE(plain->to_json()["number"].is_null());

    auto dropped = [&](auto edit) {
        auto copy = item;
        edit(copy);
        return !GithubNotification::from_api(copy);
    };
    EXPECT_TRUE(dropped([](json& j) { j.erase("updated_at"); }));
    EXPECT_TRUE(dropped([](json& j) { j["updated_at"] = "yesterday"; }));
    EXPECT_TRUE(dropped([](json& j) { j.erase("subject"); }));
    EXPECT_TRUE(dropped([](json& j) { j["subject"]["url"] = kApi + "pulls/0"; }));
    EXPECT_TRUE(dropped([](json& j) { j["id"] = 555; }));
}

TEST(GithubNotification, BasesAreSettings) {
    nubo::testing::ScopedEnv web("NUBO_GITHUB_WEB_URL", "http://127.0.0.1:9");
    nubo::testing::ScopedEnv api("NUBO_GITHUB_API_URL", "http://127.0.0.1:8/");
    auto link = github_feed::subject_link("http://127.0.0.1:8/repos/a/b/pulls/1", "a/b", "PullRequest");
    EXPECT_EQ(link.url, "http://127.0.0.1:9/a/b/pull/1");
    auto n = valid();
    EXPECT_EQ(n.validate(), std::optional<std::string>("invalid link")) << "links go only to the web base";
}
