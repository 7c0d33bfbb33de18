// Which values of the host's environment count as its secrets.
#include "agent/src/cli/host_secrets.hpp"

#include <gtest/gtest.h>

namespace nubo::cli {
namespace {

TEST(HostSecrets, TakesLongValuesOfSecretNamesAndUrlsWithCredentials) {
    auto found = secret_values({
        "OPENAI_API_KEY=sk-123456789",
        "github_token=ghp_abcdefgh",
        "DB_PASS=hunter2",                    // 7 bytes: too short
        "COMPASS_HOME=/opt/compass/home",     // PASS inside a piece only
        "KEYBOARD=international",             // KEY inside a piece only
        "DATABASE_URL=postgres://u:pw@db/x",  // credentials in a URL
        "MIRROR=https://mirror.example/a@b",  // "@" after the host's "/"
        "OTHER_SECRET=ghp_abcdefgh",          // the same value once
        "PLAIN",
    });
    // Longest first; values of one length in byte order.
    EXPECT_EQ(found, (std::vector<std::string>{"postgres://u:pw@db/x", "ghp_abcdefgh", "sk-123456789"}));
}

}  // namespace
}  // namespace nubo::cli
