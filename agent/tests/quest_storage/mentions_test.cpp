// Whether a process listing names a folder.
#include "agent/src/quest_storage/mentions.hpp"

#include <gtest/gtest.h>

namespace nubo::quest_storage {
namespace {

TEST(Mentions, TheFolderOrSomethingInsideItNotALongerName) {
    const std::string folder = "/tmp/nubo-q-0123456789ab";
    struct Case {
        std::string text;
        bool mentions;
    } cases[] = {
        {"cargo test TMPDIR=" + folder, true},
        {"cat " + folder + "/file", true},
        {"sh -c 'ls " + folder + "'", true},
        {"x \"" + folder + "\" y", true},
        {"run " + folder + "\u00A0next", true},
        {"run " + folder + "0 and " + folder + "/", true},
        {"run " + folder + "0", false},
        {"run " + folder.substr(0, folder.size() - 1), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mentions(c.text, folder), c.mentions) << c.text;
}

}  // namespace
}  // namespace nubo::quest_storage
