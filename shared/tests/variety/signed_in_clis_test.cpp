// The programs and models a person can use on a device, from what the device reports.
#include "shared/src/starter_team/available_clis.hpp"
#include "shared/src/variety/variety.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::variety {
namespace {

using starter_team::CliModels;
using testing::record_test::ok;
using Json = nlohmann::json;

runners::RunnerView device(Json capabilities, std::string status = "online") {
    runners::RunnerView r;
    r.status = std::move(status);
    r.capabilities = std::move(capabilities);
    return r;
}

TEST(AvailableClis, FromTheDevicesReports) {
    Json report{{"backends", {{"codex", true}, {"claude", true}, {"cursor", true}, {"opencode", true}, {"amp", true}}},
                {"tools", {{"cursor", {{"installed", true}, {"signed_in", false}}}}},
                {"models", {{"codex", {"gpt-x", Json{"gpt-y", "label"}, 3}}}}};
    auto clis = starter_team::available_clis({device(report)}, false, "claude", "sonnet-9");
    EXPECT_EQ(clis, (std::vector<CliModels>{{"claude", {"opus", "sonnet", "haiku", "sonnet-9"}},
                                            {"codex", {"gpt-x", "gpt-y"}}}));
    // An offline device adds nothing; the agent's own program still counts, with its models.
    EXPECT_EQ(starter_team::available_clis({device(report, "offline")}, false, "omp", ""),
              (std::vector<CliModels>{{"omp", {"fal/kimi-k3", "fal/glm-5.3"}}}));
    EXPECT_TRUE(starter_team::available_clis({}, false, "cursor", "").empty());
}

class SignedIn : public testing::record_test::RecordTest {};

TEST_F(SignedIn, OnlyTheOwnersDevice) {
    auto pat = user("Pat");
    auto mac = make_.device(pat);
    exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW(), "
         "capabilities = '{\"backends\": {\"codex\": true}}' WHERE id = $1",
         mac);
    Pick pick{"claude", "opus"};
    EXPECT_EQ(ok(signed_in_clis_in(db_, pat, mac, pick)),
              (std::vector<CliModels>{{"claude", {"opus", "sonnet", "haiku"}}, {"codex", {"gpt-5.4", "gpt-5.4-mini"}}}));
    EXPECT_TRUE(ok(signed_in_clis_in(db_, user("Oz"), mac, pick)).empty());
    EXPECT_TRUE(ok(signed_in_clis_in(db_, pat, std::nullopt, pick)).empty());
    EXPECT_TRUE(ok(signed_in_clis_in(db_, std::nullopt, mac, pick)).empty());
}

}  // namespace
}  // namespace nubo::variety
