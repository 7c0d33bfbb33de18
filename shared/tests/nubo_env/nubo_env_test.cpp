// Where the world worker's configuration file is looked for.
#include "shared/src/nubo_env/nubo_env.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace nubo::nubo_env {
namespace {

TEST(NuboEnv, CurrentNameFirstThenTheOlderOne) {
    nubo::testing::ScopedEnv current("NUBO_APP_SESSION_FILE", std::nullopt), older("MIREL_APP_SESSION_FILE", "/old");
    EXPECT_EQ(var("APP_SESSION_FILE"), "/old");
    {
        nubo::testing::ScopedEnv set("NUBO_APP_SESSION_FILE", "");
        EXPECT_EQ(var("APP_SESSION_FILE"), "") << "an empty value counts as set";
    }
    {
        nubo::testing::ScopedEnv bad("NUBO_APP_SESSION_FILE", "\xFF");
        EXPECT_EQ(var("APP_SESSION_FILE"), "/old") << "not UTF-8 counts as unset";
    }
    nubo::testing::ScopedEnv gone("MIREL_APP_SESSION_FILE", std::nullopt);
    EXPECT_EQ(var("APP_SESSION_FILE"), std::nullopt);
}

TEST(NuboEnv, ConfigPath) {
    nubo::testing::TempDir dir;
    auto current = (dir / "nubo/config.yaml").string(), older = (dir / "mirel/config.yaml").string();
    std::array<std::string_view, 2> places = {current, older};
    ::unsetenv("CONFIG_PATH");
    EXPECT_EQ(config_path_among(places), current) << "neither exists";
    dir.write("mirel/config.yaml");
    EXPECT_EQ(config_path_among(places), older);
    std::filesystem::create_directories(current);  // anything at the path counts
    EXPECT_EQ(config_path_among(places), current);

    ::setenv("CONFIG_PATH", "/nowhere/config.yaml", 1);
    EXPECT_EQ(config_path_among(places), "/nowhere/config.yaml");
    EXPECT_EQ(config_path(), "/nowhere/config.yaml");
    ::setenv("CONFIG_PATH", "", 1);
    EXPECT_EQ(config_path_among(places), "");
    ::setenv("CONFIG_PATH", "\xFF\xFE", 1);
    EXPECT_EQ(config_path_among(places), current) << "a value that is not text counts as unset";
    ::unsetenv("CONFIG_PATH");
}

}  // namespace
}  // namespace nubo::nubo_env
