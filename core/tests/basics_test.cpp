#include "core/env.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace nubo;

TEST(Dotenv, FileFillsOnlyWhatTheEnvironmentLacks) {
    ::setenv("NUBO_T_KEEP", "from-env", 1);
    ::unsetenv("NUBO_T_NEW");
    ::unsetenv("NUBO_T_QUOTED");
    ::unsetenv("NUBO_T_SINGLE");
    ::unsetenv("NUBO_T_COMMENTED");
    int n = core::env::apply_dotenv(
        "# comment\n"
        "NUBO_T_KEEP=from-file\n"
        "export NUBO_T_NEW = plain\n"
        "NUBO_T_QUOTED=\"two words\\n\"\n"
        "NUBO_T_SINGLE='$literal # not a comment'\n"
        "NUBO_T_COMMENTED=value # trailing\n"
        "not a line\n");
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(std::getenv("NUBO_T_KEEP"), "from-env");
    EXPECT_STREQ(std::getenv("NUBO_T_NEW"), "plain");
    EXPECT_STREQ(std::getenv("NUBO_T_QUOTED"), "two words\n");
    EXPECT_STREQ(std::getenv("NUBO_T_SINGLE"), "$literal # not a comment");
    EXPECT_STREQ(std::getenv("NUBO_T_COMMENTED"), "value");
}

TEST(Env, NonUtf8ValueCountsAsMissingAndNumbersFallBack) {
    ::setenv("NUBO_T_BAD", "\xff\xfe", 1);
    EXPECT_FALSE(core::env::get("NUBO_T_BAD"));
    EXPECT_TRUE(core::env::is_set("NUBO_T_BAD"));
    struct Case { const char* value; unsigned long long want; } cases[] = {
        {" 25 ", 25}, {"0", 10}, {"-1", 10}, {"word", 10}, {"", 10}, {"4294967295", 4294967295ULL}};
    for (auto c : cases) {
        ::setenv("NUBO_T_NUM", c.value, 1);
        EXPECT_EQ(core::env::number_or("NUBO_T_NUM", 10), c.want) << c.value;
    }
}

TEST(Env, RequiredSettingsNameWhatIsMissing) {
    ::unsetenv("NUBO_T_REQ");
    EXPECT_EQ(core::env::var("NUBO_T_REQ").error().what(), "NUBO_T_REQ is required: environment variable not found");
    ::setenv("NUBO_T_REQ", "\xff", 1);
    EXPECT_EQ(core::env::var("NUBO_T_REQ").error().what(),
              "NUBO_T_REQ is required: environment variable was not valid unicode");
    ::setenv("NUBO_T_REQ", " \t", 1);
    EXPECT_EQ(core::env::var("NUBO_T_REQ"), " \t");
    EXPECT_EQ(core::env::required("NUBO_T_REQ").error().what(), "NUBO_T_REQ is required");
    ::setenv("NUBO_T_REQ", " v ", 1);
    EXPECT_EQ(core::env::required("NUBO_T_REQ"), " v ");
    ::unsetenv("NUBO_T_REQ");
}

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(core::valid_utf8("plain, \xc3\xa9t\xc3\xa9, \xf0\x9f\x99\x82"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xc3"})
        EXPECT_FALSE(core::valid_utf8(bad)) << bad;
}

TEST(Uuid, ParsesTheUsualFormsAndWritesLowerCase) {
    auto want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = core::parse_uuid(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(core::to_string(*id), want);
    }
    for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                            "g7e55044-10b1-426f-9247-bb680e5fe0c8"})
        EXPECT_FALSE(core::parse_uuid(bad)) << bad;
    EXPECT_NE(core::new_uuid(), core::new_uuid());
}

TEST(Time, Rfc3339KeepsMicrosecondsAndWritesOnlyNeededDigits) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"2026-12-17T18:49:01Z", "2026-12-17T18:49:01Z"},
        {"2026-12-17T18:49:01.5Z", "2026-12-17T18:49:01.500Z"},
        {"2026-12-17T18:49:01.123456789Z", "2026-12-17T18:49:01.123456Z"},
        {"2026-12-17T20:49:01.000010+02:00", "2026-12-17T18:49:01.000010Z"},
        {"2026-12-17 18:49:01z", "2026-12-17T18:49:01Z"},
    };
    for (auto c : cases) {
        auto t = core::parse_rfc3339(c.in);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(core::to_rfc3339(*t), c.out);
    }
    for (const char* bad : {"2026-13-01T00:00:00Z", "2026-12-17T18:49:01", "2026-12-17T18:49Z", "yesterday"})
        EXPECT_FALSE(core::parse_rfc3339(bad)) << bad;
    // Seconds are cut, never rounded up into the next minute.
    EXPECT_EQ(core::format_utc(*core::parse_rfc3339("2026-03-07T10:05:59.9+02:00"), "%b %d %H:%M"), "Mar 07 08:05");
}

TEST(Text, TrimTakesUnicodeWhiteSpace) {
    using core::text::trim;
    EXPECT_EQ(trim(" \t x y \n"), "x y");
    EXPECT_EQ(trim("\xc2\xa0" "8081" "\xe2\x80\x83"), "8081");  // no-break space, em space
    EXPECT_EQ(trim("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");     // zero-width space is not white space
    EXPECT_EQ(trim("\xff x \xff"), "\xff x \xff");                // broken bytes are not blanks
    EXPECT_TRUE(core::text::is_blank(" \xe3\x80\x80 "));
    EXPECT_EQ(core::text::lower_ascii("Run.FAILED-\xc3\x89"), "run.failed-\xc3\x89");
}

TEST(Text, ToAsciiTransliteratesOtherScripts) {
    EXPECT_EQ(core::text::to_ascii("Café déjà vu"), "Cafe deja vu");
    EXPECT_EQ(core::text::to_ascii("Straße Æon"), "Strasse AEon");
    EXPECT_EQ(core::text::to_ascii("plain"), "plain");
    EXPECT_EQ(core::text::to_ascii("Привет"), "Privet");
}

TEST(Text, WordsAndCharacterCuts) {
    EXPECT_EQ(core::text::words("  a\u00A0b\n\n c\u3000"), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(core::text::one_line("\t git \n  push  "), "git push");
    EXPECT_EQ(core::text::one_line(" \u2028 "), "");
    EXPECT_EQ(core::text::first_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(core::text::last_chars("\xC3\xA9t\xC3\xA9", 2), "t\xC3\xA9");
    EXPECT_EQ(core::text::last_chars("ab", 5), "ab");
}
