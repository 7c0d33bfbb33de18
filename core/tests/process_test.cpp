#include "core/process.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::core::process {
namespace {

using testing::TempDir;

TEST(Process, RunsAProgramAndReadsWhatItWrote) {
    TempDir dir;
    Command talkative("sh", {"-c", "pwd; echo \"$GREETING\"; echo oops >&2; exit 3"});
    talkative.folder = dir.path().string();
    talkative.environment = {"GREETING=hi there", "PATH=/usr/bin:/bin"};
    talkative.keep_stderr = true;
    auto done = run(talkative);
    ASSERT_TRUE(done) << done.error().what();
    EXPECT_EQ(done->status, 3);
    EXPECT_FALSE(done->success());
    EXPECT_EQ(done->out, std::filesystem::canonical(dir.path()).string() + "\nhi there\n");
    EXPECT_EQ(done->err, "oops\n");

    // Standard error is not kept unless asked; standard input is empty.
    done = run({"sh", {"-c", "cat; echo oops >&2; echo fine"}});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->success());
    EXPECT_EQ(done->out, "fine\n");
    EXPECT_EQ(done->err, "");

    done = run({"sh", {"-c", "kill -9 $$"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, std::nullopt);

    EXPECT_FALSE(run({"nubo-no-such-program"}));
    Command elsewhere("sh", {"-c", "true"});
    elsewhere.folder = "/nonexistent";
    EXPECT_FALSE(run(elsewhere));
    // The child's own PATH is where a bare name is looked for.
    Command no_path("sh", {"-c", "true"});
    no_path.environment = {"PATH=/nonexistent"};
    EXPECT_FALSE(run(no_path));
}

}  // namespace
}  // namespace nubo::core::process
