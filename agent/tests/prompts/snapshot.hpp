#pragma once
// Long prompts compared whole with a snapshot file in snapshots/, so that any change to their text
// shows up in review. NUBO_UPDATE_SNAPSHOTS=1 writes the files instead of comparing.
#include "agent/tests/support/agent_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace nubo::testing {

inline void expect_snapshot(const std::string& name, const std::string& actual) {
    auto path = std::string(nubo::testing::agent_tests_dir()) + "/prompts/snapshots/" + name + ".txt";
    if (std::getenv("NUBO_UPDATE_SNAPSHOTS")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no snapshot " << path << " (NUBO_UPDATE_SNAPSHOTS=1 writes it)";
    std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(actual, expected) << "snapshot " << name;
}

}  // namespace nubo::testing
