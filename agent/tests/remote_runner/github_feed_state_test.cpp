// The GitHub feed's saved state and the pacing rules it reads from GitHub's answers.
#include "agent/src/remote_runner/github_feed/state.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace nubo;
using namespace nubo::remote_runner::github_feed;
using nubo::testing::ScopedEnv;

namespace {

core::http::ClientResponse answer(std::vector<std::pair<std::string, std::string>> headers) {
    core::http::ClientResponse r;
    r.status = 429;
    r.headers = std::move(headers);
    return r;
}

}  // namespace

TEST(GithubFeedState, SavesAndLoadsThroughARename) {
    nubo::testing::TempDir dir;
    EXPECT_EQ(load(dir.path()), FeedState{}) << "no file: the default";
    FeedState state{*core::parse_rfc3339("2024-05-01T10:00:00.5Z"), "Wed, 01 May 2024 10:00:00 GMT", true};
    save(dir.path(), state);
    EXPECT_EQ(load(dir.path()), state);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "github-feed.json.tmp"));
    EXPECT_EQ(FeedState{}.to_text(), R"({"since":null,"last_modified":null,"primed":false})");

    for (const char* bad : {"{", R"({"primed":true,"primed":false})", R"({"since":"not a time"})"}) {
        std::ofstream(dir.path() / "github-feed.json") << bad;
        EXPECT_EQ(load(dir.path()), FeedState{}) << bad;
    }
    std::ofstream(dir.path() / "github-feed.json") << R"({"primed":true,"extra":1})";
    EXPECT_TRUE(load(dir.path()).primed);
}

TEST(GithubFeedState, FeedUrlAndNextLinkStayUnderTheApiBase) {
    ScopedEnv api("NUBO_GITHUB_API_URL", std::nullopt);
    FeedState state;
    EXPECT_EQ(feed_url(state), "https://api.github.com/notifications?all=false&per_page=50");
    state.since = *core::parse_rfc3339("2024-05-01T10:00:00.75Z");
    EXPECT_EQ(feed_url(state), "https://api.github.com/notifications?all=false&per_page=50&since=2024-05-01T10:00:00Z");

    const std::pair<const char*, std::optional<std::string>> links[] = {
        {R"(<https://api.github.com/notifications?page=2>; rel="next", <https://api.github.com/x?page=9>; rel="last")",
         "https://api.github.com/notifications?page=2"},
        {R"(<https://api.github.com/a?page=1>; rel="prev",  < https://api.github.com/b >  ; rel="next")",
         std::nullopt},
        {R"(<https://evil.test/notifications?page=2>; rel="next")", std::nullopt},
        {R"(<https://api.github.com.evil.test/n>; rel="next")", std::nullopt},
        {R"(<https://api.github.com/n>; rel="last")", std::nullopt},
    };
    for (const auto& [link, expected] : links) EXPECT_EQ(next_link(link), expected) << link;
    EXPECT_EQ(next_link(R"(  <<https://api.github.com/b>>  ; rel="next")"), "https://api.github.com/b");
}

TEST(GithubFeedState, LimitedReadsRetryAfterThenTheRateLimit) {
    auto now = *core::parse_rfc3339("2024-05-01T10:00:00Z");
    auto epoch = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    using S = std::chrono::seconds;
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<S> wait;
    };
    const Case cases[] = {
        {{{"retry-after", " 120 "}}, S(120)},
        {{{"retry-after", "+5"}}, S(5)},
        {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"x-ratelimit-remaining", "0"}}, S(60)},
        {{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(epoch + 10)}}, S(60)},
        {{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(epoch + 7200)}}, S(3600)},
        {{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(epoch + 600)}}, S(600)},
        {{{"x-ratelimit-remaining", " 0"}}, std::nullopt},
        {{{"x-ratelimit-remaining", "12"}}, std::nullopt},
        {{{"retry-after", "1\x01"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(limited(answer(c.headers), now), c.wait) << c.headers.front().second;
}
