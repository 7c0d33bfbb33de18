// Expertise tags and the power catalogue's lists: cleaned, deduplicated and capped.
#include "shared/src/expertise/tags.hpp"
#include "shared/src/powers/powers.hpp"

#include <gtest/gtest.h>

namespace nubo::expertise {
namespace {

TEST(ExpertiseTags, TagsAreCleanedToOneComparableForm) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {" ##Design ", "design"},
        {"design!", "design"},
        {"Machine  Learning", "machine--learning"},
        {"Web 3.0", "web-3.0"},
        {"UI/UX", "ui/ux"},
        {"R&D", "r-d"},
        {"A++", "a"},
        {"\u00c9cole", "\u00e9cole"},
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::nullopt},
        {"\u0436" + std::string(39, 'x'), std::nullopt},  // 41 bytes
        {"", std::nullopt},
        {"###", std::nullopt},
        {"---", std::nullopt},
        {"!!!", std::nullopt},
    };
    for (const auto& [raw, tag] : cases) EXPECT_EQ(normalize_tag(raw), tag) << raw;
}

TEST(ExpertiseTags, MergingKeepsTheFirstOfEachAndAtMostEight) {
    EXPECT_EQ(merge_tags({}, {"Design", "design", "#DESIGN"}), std::vector<std::string>{"design"});
    std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(merge_tags({}, ten), std::vector<std::string>(ten.begin(), ten.begin() + 8));
    EXPECT_EQ(merge_tags(std::vector<std::string>(ten.begin(), ten.begin() + 8), {"new"}).back(), "h");
    EXPECT_EQ(merge_tags({"rust"}, {"", "sql"}), (std::vector<std::string>{"rust", "sql"}));
}

TEST(Powers, NormalizingFollowsTheCatalogue) {
    EXPECT_EQ(powers::normalize({" oversee ", "install", "install", "fly"}),
              (std::vector<std::string>{"install", "oversee"}));
    EXPECT_FALSE(powers::is_power(" oversee "));
    EXPECT_TRUE(powers::is_power("manage_powers"));
    EXPECT_TRUE(powers::normalize({}).empty());
}

}  // namespace
}  // namespace nubo::expertise
