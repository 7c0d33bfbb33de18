// Which names a key or value may be given to agents under.
#include "shared/src/environment/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::environment {
namespace {

TEST(EnvironmentNames, UpperCaseNamesOutsideTheReservedOnes) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"DATABASE_URL", true},  {"_X1", true},           {std::string(128, 'A'), true},
        {std::string(129, 'A'), false}, {"", false},      {"1ABC", false},
        {"Api_KEY", false},      {"A-B", false},          {"WORLD_GATE_ROOT", false},
        {"WORLD_", false},       {"GIT_SSH_COMMAND", false}, {"LD_PRELOAD", false},
        {"PATH", false},         {"REDIS_URL", false},    {"CLAUDE_CONFIG_DIR", false},
        {"NODE_OPTIONS", false}, {"PATHS", true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace nubo::environment
