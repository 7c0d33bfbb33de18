// Schedule expressions with seconds: what parses, what the error names, and when they fire next.
#include "core/cron.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::core::cron {
namespace {

Timestamp at(const char* text) { return *parse_rfc3339(text); }

TEST(Cron, RefusalsNameTheFieldAndTheProblem) {
    struct Case {
        const char* expression;
        const char* error;
    };
    const Case cases[] = {
        {"* * * *", "a cron expression needs 6 or 7 fields (seconds first), found 4"},
        {"", "a cron expression needs 6 or 7 fields (seconds first), found 0"},
        {"60 * * * * *", "60 is out of range 0-59 in the seconds field"},
        {"0 0 9 * Foo *", "\"Foo\" is not a valid value in the month field"},
        {"0 */0 * * * *", "\"0\" is not a valid step in the minutes field"},
        {"0 0 5-1 * * *", "the range 5-1 runs backwards in the hours field"},
        {"0 0 0 1,,2 * *", "empty value in the day of month field"},
        {"0 0 0 * * * 1969", "1969 is out of range 1970-2099 in the year field"},
    };
    for (const auto& c : cases) {
        auto parsed = Schedule::parse(c.expression);
        ASSERT_FALSE(parsed) << c.expression;
        EXPECT_EQ(parsed.error().message(), c.error) << c.expression;
    }
}

TEST(Cron, NextFiringFollowsEveryField) {
    struct Case {
        const char* expression;
        const char* after;
        const char* next;
    };
    const Case cases[] = {
        {"0 */15 * * * *", "2024-05-06T10:07:30Z", "2024-05-06T10:15:00Z"},
        {"0 30 9 * * Mon-Fri", "2024-05-03T09:30:00Z", "2024-05-06T09:30:00Z"},  // Friday, then Monday
        {"0 30 9 * * 1-5", "2024-05-04T00:00:00Z", "2024-05-06T09:30:00Z"},
        {"0 0 0 1 JAN ? 2030", "2024-05-06T00:00:00Z", "2030-01-01T00:00:00Z"},
        {"0 0 12 * * 7", "2024-05-06T00:00:00Z", "2024-05-12T12:00:00Z"},  // 7 is Sunday
        // Both day fields restricted: either one fires.
        {"0 0 0 13 * fri", "2024-05-06T00:00:00Z", "2024-05-10T00:00:00Z"},
        {"15,45 * * * * *", "2024-05-06T10:00:45.5Z", "2024-05-06T10:01:15Z"},
    };
    for (const auto& c : cases) {
        auto s = Schedule::parse(c.expression);
        ASSERT_TRUE(s) << c.expression << ": " << s.error().message();
        auto next = s->next_after(at(c.after));
        ASSERT_TRUE(next) << c.expression;
        EXPECT_EQ(to_rfc3339(*next), c.next) << c.expression;
    }
    EXPECT_FALSE(Schedule::parse("0 0 0 1 1 * 2020")->next_after(at("2024-01-01T00:00:00Z")));
    EXPECT_FALSE(Schedule::parse("0 0 0 31 2 *")->next_after(at("2024-01-01T00:00:00Z")));
}

}  // namespace
}  // namespace nubo::core::cron
