// Ref names checked before they reach git.
#include "shared/src/git_names/git_ref.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::git_names {
namespace {

TEST(GitRef, RefusesOptionsAndRevisionSyntax) {
    for (const auto& ok : std::vector<std::string>{"main", "nubo/quest-12", "release/v1.2", "a", std::string(240, 'r'), std::string("caf\xC3\xA9")}) {
        auto r = validate_git_ref(ok);
        ASSERT_TRUE(r) << ok;
        EXPECT_EQ(*r, ok);
    }
    for (const auto& bad : std::vector<std::string>{"", std::string(241, 'r'), "-main", "--upload-pack=x", "a..b", "main@{1}", "a b", "a~1",
                            "a^", "a:b", "a*", "a?", "a[", "a\\b", "tab\there", std::string("nul\0", 4)}) {
        auto r = validate_git_ref(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "invalid Git ref");
    }
}

}  // namespace
}  // namespace nubo::git_names
