// The GitHub notifications feed against a loopback stand-in of GitHub and of the server, with a
// fake gh: where the token comes from, one poll from the list request to the uploads, and how
// the feed's loop reacts to each outcome.
#include "agent/src/claude/sandbox.hpp"
#include "agent/src/remote_runner/github_feed/feed.hpp"
#include "agent/src/remote_runner/github_feed/status.hpp"

#include "agent/tests/support/agent_program.hpp"
#include "agent/tests/support/fake_nubo.hpp"

#include "core/json/reader.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::remote_runner::github_feed {
namespace {

using namespace std::chrono_literals;
using testing::FakeNubo;
using testing::LogCapture;
using testing::run_task;
using testing::ScopedEnv;

constexpr const char* kToken = "gho_feedtoken";

// GitHub on a loopback port: the API base and the web site both point at it.
struct FakeGithub {
    explicit FakeGithub(FakeNubo::Handler handler)
        : server(std::move(handler)), api("NUBO_GITHUB_API_URL", server.base() + "/api"),
          web("NUBO_GITHUB_WEB_URL", server.base() + "/web") {}
    std::string api_url(const std::string& path) const { return server.base() + "/api/" + path; }
    FakeNubo server;
    ScopedEnv api, web;
};

nlohmann::json item(int id, const std::string& api_base, const std::string& reason = "subscribed") {
    return {{"id", std::to_string(id)},
            {"reason", reason},
            {"updated_at", "2024-05-01T10:00:00Z"},
            {"repository", {{"full_name", "octo/app"}}},
            {"subject",
             {{"type", "PullRequest"},
              {"title", "Fix " + std::to_string(id)},
              {"url", api_base + "repos/octo/app/pulls/" + std::to_string(id)},
              {"latest_comment_url", api_base + "repos/octo/app/issues/comments/" + std::to_string(id)}}}};
}

std::string page_of(int first, int count, const std::string& api_base) {
    auto list = nlohmann::json::array();
    for (int i = first; i < first + count; ++i) list.push_back(item(i, api_base));
    return list.dump();
}

FakeNubo::Response with_headers(FakeNubo::Response r, std::vector<std::pair<std::string, std::string>> headers) {
    for (auto& [k, v] : headers) r.set(k, v);
    return r;
}

FakeNubo::Response reply(bool enabled = true) {
    return FakeNubo::answer(200, nlohmann::json{{"enabled", enabled}, {"primed", false}, {"created", 1}}.dump());
}

std::vector<testing::Seen> to(const std::vector<testing::Seen>& seen, std::string_view prefix) {
    std::vector<testing::Seen> out;
    for (const auto& s : seen)
        if (s.target.starts_with(prefix)) out.push_back(s);
    return out;
}

FeedState primed() { return FeedState{*core::parse_rfc3339("2024-05-01T09:00:00Z"), std::nullopt, true}; }

TEST(GithubFeedToken, ComesFromTheVariablesElseTheGhLoginWhichIsKeptTenMinutes) {
    ScopedEnv path("PATH", std::string(testing::agent_tests_dir()) + "/fixtures/fake_gh:/usr/bin:/bin");
    auto fresh = [] {
        std::lock_guard g(claude::sandbox::GITHUB_TOKEN_CACHE.mutex);
        claude::sandbox::GITHUB_TOKEN_CACHE.entry.reset();
    };
    struct Case {
        std::optional<std::string> gh_token, github_token, gh_login;
        std::optional<std::string> want;
    } cases[] = {
        {" abc ", "def", "gh1", "abc"},
        {"", "def", "gh1", "def"},
        {std::nullopt, std::nullopt, "gh1", "gh1"},
        {"   ", std::nullopt, "gh1", std::nullopt},  // blanks skip the variable and keep gh quiet
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fresh();
        ScopedEnv a("GH_TOKEN", c.gh_token), b("GITHUB_TOKEN", c.github_token), login("FAKE_GH_TOKEN", c.gh_login);
        EXPECT_EQ(token(), c.want) << c.gh_token.value_or("-") << " " << c.github_token.value_or("-");
        EXPECT_EQ(run_task(host_token()), c.want);
    }

    fresh();
    ScopedEnv a("GH_TOKEN", std::nullopt), b("GITHUB_TOKEN", std::nullopt);
    {
        ScopedEnv login("FAKE_GH_TOKEN", std::nullopt);
        EXPECT_EQ(claude::sandbox::github_token({}), std::nullopt);
    }
    ScopedEnv login("FAKE_GH_TOKEN", "later");
    EXPECT_EQ(claude::sandbox::github_token({}), std::nullopt) << "a missing token is kept too";
    EXPECT_EQ(claude::sandbox::github_token({{"GITHUB_TOKEN", "x"}}), std::nullopt);
    fresh();
    EXPECT_EQ(claude::sandbox::github_token({}), "later");
}

TEST(GithubFeedPoll, PagesThroughAPrimedFeedAndUploadsInHundreds) {
    FakeGithub github([&](const testing::Seen& s, std::size_t) {
        auto api = github.server.base() + "/api/";
        if (s.target.find("page=2") != std::string::npos)
            return with_headers(FakeNubo::answer(200, page_of(51, 50, api)),
                                {{"link", "<" + api + "notifications?page=3>; rel=\"next\""}});
        if (s.target.find("page=3") != std::string::npos) return FakeNubo::answer(200, page_of(101, 30, api));
        if (s.target.find("/comments/") != std::string::npos) return FakeNubo::answer(404);
        return with_headers(FakeNubo::answer(200, page_of(1, 50, api)),
                            {{"link", "<" + api + "notifications?page=2>; rel=\"next\""},
                             {"last-modified", "Wed, 01 May 2024 10:00:00 GMT"},
                             {"x-poll-interval", "90"}});
    });
    FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
    auto state = primed();
    auto start = core::now();
    auto outcome = run_task(poll(feed_client(), kToken, nubo.api(), state));
    ASSERT_TRUE(std::holds_alternative<Idle>(outcome));
    EXPECT_EQ(std::get<Idle>(outcome).interval, 90u);

    auto uploads = nubo.seen();
    ASSERT_EQ(uploads.size(), 2u);
    auto first = nlohmann::json::parse(uploads[0].body);
    EXPECT_EQ(first["notifications"].size(), 100u);
    EXPECT_EQ(nlohmann::json::parse(uploads[1].body)["notifications"].size(), 30u);
    EXPECT_EQ(uploads[0].target, nubo.runner_path("/github"));
    EXPECT_EQ(uploads[0].header("authorization"), std::string("Runner ") + FakeNubo::kToken);
    // Sorted keys, comment addresses cleared, the token nowhere in the body.
    EXPECT_EQ(first["notifications"][0].dump().find("comment_api_url"), std::string::npos);
    std::vector<std::string> keys;
    for (auto& [k, v] : first["notifications"][0].items()) keys.push_back(k);
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    EXPECT_EQ(uploads[0].body.find(kToken), std::string::npos);

    auto gets = to(github.server.seen(), "/api/notifications");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].target, "/api/notifications?all=false&per_page=50&since=2024-05-01T09:00:00Z");
    EXPECT_EQ(gets[0].header("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(gets[0].header("accept"), "application/vnd.github+json");
    EXPECT_EQ(gets[0].header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(gets[0].header("user-agent"), "nubo-runner");
    EXPECT_EQ(to(github.server.seen(), "/api/repos/").size(), 0u) << "subscribed notifications get no details";
    EXPECT_EQ(state.last_modified, "Wed, 01 May 2024 10:00:00 GMT");
    ASSERT_TRUE(state.since);
    EXPECT_LE(*state.since, start - 120s + 2s);
    EXPECT_GE(*state.since, start - 120s);
}

TEST(GithubFeedPoll, AnUnprimedFeedSendsItsNewestPageAsThePrimingBatch) {
    FakeGithub github([&](const testing::Seen&, std::size_t) {
        auto api = github.server.base() + "/api/";
        return with_headers(FakeNubo::answer(200, page_of(1, 3, api)),
                            {{"link", "<" + api + "notifications?page=2>; rel=\"next\""}});
    });
    FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
    FeedState state;
    auto outcome = run_task(poll(feed_client(), kToken, nubo.api(), state));
    EXPECT_TRUE(std::holds_alternative<Idle>(outcome));
    EXPECT_EQ(github.server.seen().size(), 1u) << "one page, no details";
    ASSERT_EQ(nubo.seen().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(nubo.seen()[0].body)["notifications"].size(), 3u);
    EXPECT_TRUE(state.primed);
    EXPECT_TRUE(state.since);
}

TEST(GithubFeedPoll, NothingNewCostsOneRequestAndAServerRefusalKeepsTheState) {
    {
        FakeGithub github([](const testing::Seen& s, std::size_t) {
            EXPECT_EQ(s.header("if-modified-since"), "Wed, 01 May 2024 10:00:00 GMT");
            return FakeNubo::answer(304);
        });
        FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
        auto state = primed();
        state.last_modified = "Wed, 01 May 2024 10:00:00 GMT";
        auto before = state;
        EXPECT_TRUE(std::holds_alternative<Idle>(run_task(poll(feed_client(), kToken, nubo.api(), state))));
        EXPECT_EQ(state, before);
        EXPECT_TRUE(nubo.seen().empty());
    }
    // The server answers the first of two groups with the feed off: the second is not sent.
    FakeGithub github([&](const testing::Seen& s, std::size_t) {
        auto api = github.server.base() + "/api/";
        if (s.target.find("page=2") != std::string::npos) return FakeNubo::answer(200, page_of(51, 60, api));
        return with_headers(FakeNubo::answer(200, page_of(1, 50, api)),
                            {{"link", "<" + api + "notifications?page=2>; rel=\"next\""}});
    });
    FakeNubo nubo([](const auto&, std::size_t) { return reply(false); });
    auto state = primed();
    auto before = state;
    EXPECT_TRUE(std::holds_alternative<Idle>(run_task(poll(feed_client(), kToken, nubo.api(), state))));
    EXPECT_EQ(nubo.seen().size(), 1u);
    EXPECT_EQ(state, before);
}

TEST(GithubFeedPoll, ReadsTheServersAnswerWithDefaultsAndRefusesBadValues) {
    auto full = core::json::read<Reply>(R"({"enabled":true,"primed":true,"created":2,"quests":["x"],"more":1})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->enabled && full->primed);
    EXPECT_EQ(full->created, 2u);
    auto empty = core::json::read<Reply>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->enabled);
    for (const char* bad : {R"({"created":-1})", R"({"enabled":"yes"})", R"({"enabled":true,"enabled":false})"})
        EXPECT_FALSE(core::json::read<Reply>(bad)) << bad;
}

TEST(GithubFeedPoll, TurnsEveryRefusalIntoItsOutcomeAndLeavesTheStateAlone) {
    struct Case {
        unsigned github;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned upload;
        Outcome want;
    };
    const std::string scope = "the gh login on this Mac cannot read notifications (it needs the notifications or repo scope)";
    const Case cases[] = {
        {401, {}, 200, Problem{"GitHub refused the gh login on this Mac"}},
        {429, {{"retry-after", "120"}}, 200, BackingOff{"rate limited", 120s}},
        {403, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"x-ratelimit-remaining", "0"}}, 200,
         BackingOff{"rate limited", 60s}},
        {403, {{"x-ratelimit-remaining", "12"}}, 200, Problem{scope}},
        {502, {}, 200, BackingOff{"GitHub returned 502 Bad Gateway", 300s}},
        {404, {}, 200, Failed{Error("GitHub notifications returned 404 Not Found")}},
        {200, {}, 404, BackingOff{"the Nubo server has no GitHub feed yet", 3600s}},
        {200, {}, 405, BackingOff{"the Nubo server has no GitHub feed yet", 3600s}},
        {200, {}, 500, Failed{Error("GitHub feed upload returned 500 Internal Server Error")}},
    };
    for (const auto& c : cases) {
        FakeGithub github([&](const testing::Seen&, std::size_t) {
            return with_headers(FakeNubo::answer(c.github, page_of(1, 2, github.server.base() + "/api/")), c.headers);
        });
        FakeNubo nubo([&](const auto&, std::size_t) { return FakeNubo::answer(c.upload, "{}"); });
        auto state = primed();
        auto outcome = run_task(poll(feed_client(), kToken, nubo.api(), state));
        ASSERT_EQ(outcome.index(), c.want.index()) << c.github << " " << c.upload;
        if (auto* f = std::get_if<Failed>(&outcome))
            EXPECT_EQ(f->error.what(), std::get<Failed>(c.want).error.what());
        else if (auto* p = std::get_if<Problem>(&outcome))
            EXPECT_EQ(*p, std::get<Problem>(c.want));
        else
            EXPECT_EQ(std::get<BackingOff>(outcome), std::get<BackingOff>(c.want));
        EXPECT_EQ(state, primed());
    }
}

TEST(GithubFeedPoll, NeverFollowsANextPageOffTheApiBase) {
    FakeGithub github([&](const testing::Seen&, std::size_t) {
        return with_headers(FakeNubo::answer(200, "[]"),
                            {{"link", "<" + github.server.base() + "/elsewhere/notifications?page=2>; rel=\"next\""}});
    });
    FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
    auto state = primed();
    run_task(poll(feed_client(), kToken, nubo.api(), state));
    EXPECT_EQ(github.server.seen().size(), 1u);
    EXPECT_TRUE(nubo.seen().empty()) << "a primed feed with nothing new uploads nothing";
    EXPECT_NE(state.since, primed().since);
}

TEST(GithubFeedPoll, FillsDetailsOfSixDirectNotificationsAtMost) {
    FakeGithub github([&](const testing::Seen&, std::size_t) {
        return FakeNubo::answer(200, nlohmann::json{{"user", {{"login", "hubot"}}},
                                                    {"body", std::string(1000, 'x')},
                                                    {"html_url", "https://elsewhere.test/page"}}
                                         .dump());
    });
    auto api = github.server.base() + "/api/";
    std::vector<nubo::github_feed::GithubNotification> records;
    for (int i = 1; i <= 8; ++i)
        records.push_back(*nubo::github_feed::GithubNotification::from_api(item(i, api, i == 1 ? "subscribed" : "mention")));
    auto untouched_url = records[2].url;
    run_task(enrich(feed_client(), kToken, records));
    EXPECT_EQ(github.server.seen().size(), 6u);
    EXPECT_EQ(records[0].actor, "") << "not a direct reason";
    EXPECT_EQ(records[1].actor, "hubot");
    EXPECT_EQ(records[1].snippet.size(), 700u);
    EXPECT_EQ(records[2].url, untouched_url) << "a page on another site is not taken";
    EXPECT_EQ(records[7].actor, "") << "the budget is spent";
}

TEST(GithubFeedLoop, BacksOffAsTheOutcomeAsks) {
    LogCapture log(std::string(kLogTarget), "info");
    FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
    FeedLoop loop{feed_client(), nubo.api(), "/nonexistent"};
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 5; ++i) waits.push_back(loop.after_poll(Failed{Error("down")}, std::nullopt).count());
    EXPECT_EQ(waits, (std::vector<std::int64_t>{120, 240, 480, 900, 900}));
    EXPECT_EQ(loop.after_poll(Idle{30}, "octo").count(), 60);
    EXPECT_EQ(loop.after_poll(Failed{Error("down")}, std::nullopt).count(), 120);
    EXPECT_EQ(loop.after_poll(BackingOff{"rate limited", 30s}, std::nullopt).count(), 60);
    EXPECT_EQ(loop.after_poll(BackingOff{"rate limited", 120s}, std::nullopt).count(), 120);
    EXPECT_EQ(loop.after_poll(Problem{"no scope"}, "octo").count(), 300);
    EXPECT_EQ(capability()["problem"], "no scope");

    auto backing = log.with_message("GitHub feed backing off");
    ASSERT_EQ(backing.size(), 2u);
    EXPECT_EQ(backing[1].fields["secs"], "120");
    EXPECT_EQ(log.with_message("GitHub feed poll failed").back().fields["retry_secs"], "120");
}

TEST(GithubFeedLoop, ReportsReadinessFollowsTheSwitchAndForgetsWhenTurnedOff) {
    ScopedEnv path("PATH", std::string(testing::agent_tests_dir()) + "/fixtures/fake_gh:/usr/bin:/bin");
    ScopedEnv login("FAKE_GH_TOKEN", std::nullopt), a("GITHUB_TOKEN", std::nullopt), feed("WORLD_GITHUB_FEED", std::nullopt);
    FakeGithub github([&](const testing::Seen& s, std::size_t) {
        if (s.target == "/api/user") return FakeNubo::answer(200, R"({"login":"octo"})");
        return FakeNubo::answer(200, page_of(1, 2, github.server.base() + "/api/"));
    });
    FakeNubo nubo([](const auto&, std::size_t) { return reply(); });
    testing::TempDir root;
    FeedLoop loop{feed_client(), nubo.api(), root.path()};
    {
        ScopedEnv gh("GH_TOKEN", std::nullopt);
        {
            std::lock_guard g(claude::sandbox::GITHUB_TOKEN_CACHE.mutex);
            claude::sandbox::GITHUB_TOKEN_CACHE.entry.reset();
        }
        EXPECT_EQ(run_task(loop.turn(kSwitchUnknown)), 15s);
        EXPECT_EQ(capability()["problem"], "gh is not signed in on this Mac");
        EXPECT_EQ(capability()["available"], false);
    }
    ScopedEnv gh("GH_TOKEN", kToken);
    EXPECT_EQ(run_task(loop.turn(kSwitchOn)), 60s);
    EXPECT_EQ(capability()["login"], "octo");
    EXPECT_TRUE(load(root.path()).primed);
    EXPECT_EQ(nubo.seen().size(), 1u);

    run_task(loop.turn(kSwitchOn));
    EXPECT_EQ(to(github.server.seen(), "/api/user").size(), 1u) << "the login is kept for the same token";

    run_task(loop.turn(kSwitchOff));
    EXPECT_EQ(load(root.path()), FeedState{});
    EXPECT_EQ(capability()["available"], true);
    EXPECT_EQ(capability()["login"], "octo");
    {
        ScopedEnv off("WORLD_GITHUB_FEED", "off");
        EXPECT_TRUE(capability().is_null());
    }
}

}  // namespace
}  // namespace nubo::remote_runner::github_feed
