// Pull-request addresses and repository names.
#include "shared/src/git_names/tracked_pr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::git_names {
namespace {

TEST(TrackedPr, ReadsOnlyTheExactShape) {
    struct Case {
        std::string url;
        std::string repo;  // empty: refused
        int number = 0;
    } cases[] = {
        {"https://github.com/acme/tool/pull/42", "acme/tool", 42},
        {"https://GITHUB.COM/Acme/Tool/pull/2147483647", "Acme/Tool", 2147483647},
        {"https://github.com/owner/pull/pull/1", "owner/pull", 1},
        {"http://github.com/acme/tool/pull/42", ""},
        {"HTTPS://github.com/acme/tool/pull/42", ""},
        {" https://github.com/acme/tool/pull/42", ""},
        {"https://github.com/acme/tool/pull/42/", ""},
        {"https://github.com/acme/tool/pull/42/files", ""},
        {"https://github.com/acme/tool/pull/42#x", ""},
        {"https://github.com:443/acme/tool/pull/42", ""},
        {"https://www.github.com/acme/tool/pull/42", ""},
        {"https://github.com/acme/tool/pull/0", ""},
        {"https://github.com/acme/tool/pull/042", ""},
        {"https://github.com/acme/tool/pull/2147483648", ""},
        {"https://github.com/acme/tool/extra/pull/1", ""},
        {"https://github.com/-acme/tool/pull/1", ""},
        {"https://github.com/a/pull/1/b/pull/2", ""},
    };
    for (const auto& c : cases) {
        auto pr = TrackedPr::parse(c.url);
        if (c.repo.empty()) {
            EXPECT_FALSE(pr) << c.url;
            continue;
        }
        ASSERT_TRUE(pr) << c.url;
        EXPECT_EQ(pr->repo, c.repo);
        EXPECT_EQ(pr->number, c.number);
        EXPECT_EQ(pr->url, c.url);
    }
    auto a = TrackedPr::parse("https://github.com/Acme/Tool/pull/42");
    auto b = TrackedPr::parse("https://github.com/acme/tool/pull/42");
    auto c = TrackedPr::parse("https://github.com/acme/tool/pull/41");
    EXPECT_TRUE(a->same_identity(*b));
    EXPECT_FALSE(b->same_identity(*c));
}

TEST(TrackedPr, RepositoryNames) {
    for (std::string ok : {"a.b/c_d-e", "acme/tool"}) EXPECT_TRUE(validate_repo(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"a/..", "./b", "a/b/c", "a b/c", "-a/b", "a/", std::string(101, 'a') + "/b"}) {
        auto r = validate_repo(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), kBadRepo);
    }
    EXPECT_EQ(github_repo("  acme/tool.git/  ").value_or(""), "acme/tool");
    EXPECT_EQ(github_repo("https://github.com/acme/tool/").value_or(""), "acme/tool");
    EXPECT_EQ(github_repo("http://github.com/acme/tool").value_or(""), "acme/tool");
    for (std::string bad : std::vector<std::string>{"acme/tool/.git", ".git", "https://GITHUB.com/acme/tool", std::string(101, 'o') + "/t"})
        EXPECT_FALSE(github_repo(bad)) << bad;
}

}  // namespace
}  // namespace nubo::git_names
