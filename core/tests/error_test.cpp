// A full disk is found through every layer of an error.
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace nubo;

TEST(Error, FullDiskThroughTheChain) {
    auto wrapped = [](Error e) { return std::move(e).add_context("saving the run").add_context("posting a message"); };
    EXPECT_TRUE(disk_full(wrapped(Error::sql("could not write", "53100"))));
    EXPECT_FALSE(disk_full(wrapped(Error::sql("duplicate key value violates unique constraint", "23505"))));
    EXPECT_TRUE(disk_full(wrapped(Error::os("writing the upload failed", ENOSPC))));
    EXPECT_FALSE(disk_full(wrapped(Error::os("writing the upload failed", EACCES))));
    EXPECT_TRUE(disk_full(Error("pq: Could Not Extend File \"base/1/2\"")));
    EXPECT_TRUE(disk_full(Error("fine").add_context("write: No space left on device")));
    EXPECT_FALSE(disk_full(Error("the disk has no room left")));
    EXPECT_FALSE(disk_full(Error()));
    // The codes survive the layers that callers add.
    auto e = wrapped(Error::os("x", ENOSPC));
    EXPECT_EQ(e.os_errno(), ENOSPC);
    EXPECT_EQ(wrapped(Error::sql("x", "53100")).sqlstate(), "53100");
}
