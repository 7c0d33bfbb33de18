// The live stream as a browser's SSE client meets it: a real client library, run by Node against
// the real nubo-api in local mode, follows the stream, loses its connection and catches up by
// itself (api/tests/live_stream_client/check.mjs says what it checks).
#include "api/tests/support/api_process.hpp"
#include "core/tests/support/database.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace nubo::testing;
using namespace std::chrono_literals;

namespace {

// The first node on PATH.
std::string node_binary() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        auto candidate = std::filesystem::path(dir) / "node";
        if (std::filesystem::exists(candidate)) return candidate.string();
    }
    return {};
}

}  // namespace

TEST(LiveStreamClient, ARealClientCatchesUpAfterItsConnectionIsCut) {
    const std::filesystem::path client = std::filesystem::path(NUBO_SOURCE_DIR) / "api/tests/live_stream_client";
    auto node = node_binary();
    ASSERT_FALSE(node.empty()) << "Node is installed by scripts/test.sh";
    ASSERT_TRUE(std::filesystem::exists(client / "node_modules/eventsource"))
        << "its packages are installed by scripts/test.sh (npm ci in " << client << ")";

    const std::string secret(64, 'a');
    auto port = free_port();
    ApiProcess api({{"DATABASE_URL", fresh_database()},
                    {"PORT", std::to_string(port)},
                    {"NO_COLOR", "1"},
                    {"AUTH_DISABLED", "true"},
                    {"API_BIND_HOST", "127.0.0.1"},
                    {"NUBO_APP_SESSION_SECRET", secret}});
    ASSERT_TRUE(api.wait_for("API server listening on ")) << api.output();
    for (int i = 0; i < 100 && !http_get(port, "/health"); ++i) std::this_thread::sleep_for(20ms);

    ProgramProcess check(node, {}, client.string(),
                         {(client / "check.mjs").string(), "http://127.0.0.1:" + std::to_string(port), secret});
    auto status = check.wait_exit(90s);
    EXPECT_EQ(status, 0) << check.output() << "\n--- nubo-api ---\n" << api.output();
    EXPECT_NE(check.output().find("ok"), std::string::npos) << check.output();
}
