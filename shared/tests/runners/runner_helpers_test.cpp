// Tokens, capability readers, the disk notice and the Vertex check of the runner helpers.
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/runner_view.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/runners/tokens.hpp"
#include "shared/src/runners/vertex.hpp"

#include "core/crypto/digest.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nubo::runners {
namespace {

using nlohmann::json;

TEST(RunnerHelpers, Tokens) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto token = random_token();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 43u);
        EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(token_hash("abc").size(), 32u);
    EXPECT_EQ(token_hash("abc"), core::crypto::sha256("abc"));
    EXPECT_NE(token_hash("abc"), token_hash("abc\n"));
}

TEST(RunnerHelpers, ServingFillsEveryPlaceholder) {
    EXPECT_EQ(serving("SELECT 1"), "SELECT 1");
    auto twice = serving("__SERVES__ AND __SERVES__");
    EXPECT_EQ(twice, "(a.owner_user_id = w.owner_user_id) AND (a.owner_user_id = w.owner_user_id)");
    auto all = serving("__HOME__ __URGENT__ __QUEUE_PLACE__ __FOLDER_FREE_Q__ __FOLDER_FREE_R__");
    EXPECT_EQ(all.find("__"), std::string::npos);
}

TEST(RunnerHelpers, Capabilities) {
    RunnerView linux_box{.platform = "linux", .capabilities = {{"platform", "macos"}}};
    EXPECT_TRUE(is_mac(linux_box));
    EXPECT_FALSE(is_mac(RunnerView{.platform = "MacOS"}));
    EXPECT_TRUE(is_mac(RunnerView{.platform = std::string(default_platform())}));
    EXPECT_FALSE(is_mac(RunnerView{.platform = "linux", .capabilities = json::array()}));

    auto a = core::new_uuid(), b = core::new_uuid();
    json caps = {{"folders", json::array({{{"id", core::to_string(a)}, {"name", "Docs"}},
                                          {{"id", "not-a-uuid"}, {"name", "Bad"}},
                                          {{"id", core::to_string(b)}},
                                          {{"id", core::to_string(b)}, {"name", "Code"}}})}};
    EXPECT_EQ(shared_folders(caps), (std::vector<SharedFolder>{{a, "Docs"}, {b, "Code"}}));
    EXPECT_TRUE(shared_folders(json{{"folders", "x"}}).empty());
}

TEST(RunnerHelpers, DiskNotices) {
    DiskNotice studio{.free_bytes = 9'100'000'000, .freed_bytes = 5'000'000'000, .removed = 2, .caches_bytes = 2'000'000'000};
    EXPECT_EQ(studio.message("Studio"),
              "Studio was running low on disk space (9.1 GB free now). Nubo cleared build output and test scratch of "
              "quests that were not running (2.0 GB). Nubo removed 2 closed quest folders (3.0 GB).");
    EXPECT_EQ(size_text(1'234'567'890), "1.2 GB");

    DiskNotice one{.freed_bytes = 100, .removed = 1, .caches_bytes = 200};
    EXPECT_EQ(one.cleared(),
              " Nubo cleared build output and test scratch of quests that were not running (0.0 GB). Nubo removed 1 "
              "closed quest folder (0.0 GB).");
    EXPECT_EQ(DiskNotice{}.left(), " There was nothing Nubo could safely clear on its own.");

    DiskNotice low{.free_bytes = 500'000'000, .still_low = true, .folders = {{"big", 3'000'000'000, {}}},
                   .held_bytes = 1'000'000'000, .kept = {{"web", 100'000'000, {}}, {"api", 0, {}}},
                   .unowned = {{"old", 2'500'000'000, {}}}, .outside_bytes = 4'000'000'000};
    EXPECT_EQ(low.message("Mini"),
              "Mini has only 0.5 GB of disk space left, so new quest runs there wait and start by themselves once "
              "there is room. There was nothing Nubo could safely clear on its own. Another 1.0 GB is build output "
              "of quests running now, which Nubo clears once they finish. A program you started still uses the "
              "build folders of web (0.1 GB), api (0.0 GB), so Nubo left them alone: quit it to free that space. "
              "These folders belong to no quest on this device, so delete them if nothing else uses them: old (2.5 "
              "GB). Biggest folders: big (3.0 GB). Nubo has nothing more it can clear, so free up at least 4.0 GB "
              "outside Nubo, for example in Downloads, the Trash or other apps.");
}

TEST(RunnerHelpers, VertexSetUp) {
    const std::map<std::string, std::string> env = {{"GOOGLE_CLOUD_PROJECT", "proj-1"},
                                                     {"GOOGLE_CLOUD_LOCATION", "global"},
                                                     {"GOOGLE_APPLICATION_CREDENTIALS", "/tmp/c.json"}};
    const std::string config = R"(
providers:
  google-vertex: !provider
    api: !!str google-vertex
    headers:
      x-goog-user-project: "proj-1"
    models:
      - id: gemini-other
      - id: gemini-2.5-pro
)";
    struct Case {
        std::string model;
        std::optional<std::string> config;
        std::map<std::string, std::string> env;
        bool ok;
    } cases[] = {
        {"google-vertex/gemini-2.5-pro", config, env, true},
        {"google-vertex/gemini-x/extra", config, env, false},
        {"google-vertex/claude-x", config, env, false},
        {"google-vertex/gemini-3", config, env, false},
        {"google-vertex/gemini-2.5-pro", std::nullopt, env, false},
        {"google-vertex/gemini-2.5-pro", "providers: [", env, false},
        {"google-vertex/gemini-2.5-pro", config, {{"GOOGLE_CLOUD_PROJECT", "proj-1"}, {"GOOGLE_CLOUD_LOCATION", "us-central1"}, {"GOOGLE_APPLICATION_CREDENTIALS", "/c"}}, false},
        {"google-vertex/gemini-2.5-pro", config, {{"GOOGLE_CLOUD_PROJECT", " "}, {"GOOGLE_CLOUD_LOCATION", "global"}, {"GOOGLE_APPLICATION_CREDENTIALS", "/c"}}, false},
        {"google-vertex/gemini-2.5-pro", config, {{"GOOGLE_CLOUD_PROJECT", "proj-1"}, {"GOOGLE_CLOUD_LOCATION", "global"}}, false},
        {"google-vertex/gemini-2.5-pro", config, {{"GOOGLE_CLOUD_PROJECT", "proj-1 "}, {"GOOGLE_CLOUD_LOCATION", "global"}, {"GOOGLE_APPLICATION_CREDENTIALS", "/c"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vertex_environment_is_configured(c.model, c.config, c.env), c.ok) << c.model << " " << c.config.value_or("-");
}

}  // namespace
}  // namespace nubo::runners
