// The one redactor of run output.
#include "shared/src/redaction/redactor.hpp"

#include <gtest/gtest.h>

namespace nubo::redaction {
namespace {

TEST(Redactor, ReplacesKnownSecretsLongestFirst) {
    struct Case {
        std::vector<std::string> secrets;
        std::string text, want;
    } cases[] = {
        {{"abcd", "abcdef"}, "x abcdef y abcd", "x [REDACTED] y [REDACTED]"},
        {{"abc"}, "abc", "abc"},  // 3 bytes are too short to mask
        {{"abcd", "abcd"}, "abcd", "[REDACTED]"},
        {{"aaaa"}, "aaaaa", "[REDACTED]a"},
        {{}, std::string("a\0b", 3), "ab"},
        // Each pass runs over the output of the one before, replacements included.
        {{"zzzzzz", "REDA"}, "zzzzzz", "[[REDACTED]CTED]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Redactor(c.secrets).redact(c.text), c.want) << c.text;

    Redactor r(std::vector<std::string>{"bb", "a-secret", "z-secret", "longer-secret"});
    EXPECT_EQ(r.secrets(), (std::vector<std::string>{"longer-secret", "a-secret", "z-secret"}));
    Redactor copy = r;
    EXPECT_EQ(&copy.secrets(), &r.secrets()) << "copies share the list";
}

TEST(Redactor, ClipsAfterRedactingByCharacters) {
    Redactor r(std::vector<std::string>{"hunter22"});
    EXPECT_EQ(r.clip("pw hunter22 end", 8), "pw [REDA");
    EXPECT_EQ(r.clip("äöü", 2), "äö");
    EXPECT_EQ(r.clip("short", 100), "short");
}

TEST(Redactor, ExtendsIntoANewRedactorAndKnowsItsLongest) {
    Redactor base(std::vector<std::string>{"abcd", " pad "});
    EXPECT_EQ(Redactor().longest(), 0u);
    EXPECT_EQ(base.longest(), 5u);
    auto more = base.extended({{"A", "abcd"}, {"B", "xyz"}}, {{"C", "abcdef"}});
    EXPECT_EQ(more.secrets(), (std::vector<std::string>{"abcdef", " pad ", "abcd"}));
    EXPECT_EQ(more.longest(), 6u);
    EXPECT_EQ(base.secrets().size(), 2u) << "the original is unchanged";
    EXPECT_EQ(more.redact("pad and abcdef"), "pad and [REDACTED]") << "spaces are part of the value";
    EXPECT_EQ(more.clip("abcdef and more", 3), "[RE");
}

TEST(StreamRedactor, MasksSecretsSplitBetweenPieces) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string want;
    } cases[] = {
        {"split in the middle", {"x=sec", "ret99 y"}, "x=[REDACTED] y"},
        {"one byte a piece", {"s", "e", "c", "r", "e", "t", "9", "9"}, "[REDACTED]"},
        {"a whole secret across the cut", {"....secret99", "...."}, "....[REDACTED]...."},
        {"a NUL inside a secret", {std::string("secr\0", 5), "et99"}, "[REDACTED]"},
        {"a character kept whole", {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "z"},
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRedactor stream(Redactor(std::vector<std::string>{"secret99", "ret9"}));
        std::string out;
        for (const auto& piece : c.pieces) {
            auto settled = stream.push(piece);
            out += settled;
            // What is settled always ends between whole characters.
            EXPECT_TRUE(out.empty() || (static_cast<unsigned char>(out.back()) & 0x80) == 0 ||
                        (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80);
        }
        EXPECT_EQ(out + stream.finish(), c.want);
    }
}

}  // namespace
}  // namespace nubo::redaction
