// Why an agent cannot hold a quick chat: no device while the world worker is away, another
// person's device, or a device whose app is too old.
#include "shared/src/quick/device_problem.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::quick {
namespace {

using testing::record_test::ok;

class QuickDevice : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = make_.agent({.owner = owner_, .name = "Ada"});

    std::optional<std::string> problem() { return ok(quick_device_problem_in(db_, agent_)); }
    void place_on(const Uuid& device) {
        exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", device, agent_);
    }
};

TEST_F(QuickDevice, WithoutADeviceOnlyTheWorldWorkerCanRunIt) {
    EXPECT_EQ(problem(), "Ada has no device yet, so a quick chat has nowhere to run. Pick a device in Devices first.");
    for (auto app : {"nubo-world", "mirel-world"}) {
        auto worker = nubo::testing::open_conn(nubo::testing::fresh_database() + " application_name=" + app);
        EXPECT_EQ(problem(), std::nullopt) << app;
    }
    auto missing = quick_device_problem_in(db_, core::new_uuid());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "agent not found");
}

TEST_F(QuickDevice, TheDeviceMustBeTheOwnersAndAnnounceQuickChats) {
    auto mine = make_.device(owner_);
    place_on(mine);
    EXPECT_EQ(problem(), "mac runs an older Nubo. Update the app there to use quick chats with Ada.");
    exec("UPDATE world_runners SET name = '', capabilities = '{\"quick\": true}' WHERE id = $1", mine);
    EXPECT_EQ(problem(), std::nullopt);
    exec("UPDATE world_runners SET capabilities = '{}' WHERE id = $1", mine);
    EXPECT_EQ(problem(), "its device runs an older Nubo. Update the app there to use quick chats with Ada.");

    auto theirs = make_.device(user("Bob"));
    exec("UPDATE world_runners SET capabilities = '{\"quick\": true}' WHERE id = $1", theirs);
    place_on(theirs);
    EXPECT_EQ(problem(), "Ada runs on a shared device. Quick chats run only on your own devices.");
}

}  // namespace
}  // namespace nubo::quick
