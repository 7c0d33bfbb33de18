// The shared folders file, read all or nothing, and how their paths are shown.
#include "agent/src/remote_runner/shared_folders.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

using testing::TempDir;

TEST(SharedFolders, ReadsTheWholeFileOrNothing) {
    const std::string good = R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","path":"/p","name":"P","extra":[1]})";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::size_t folders;
    } cases[] = {
        {"two good ones", "[" + good + "," + good + "]", 2},
        {"no file", std::nullopt, 0},
        {"one without a name", "[" + good + R"(,{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","path":"/q"}])", 0},
        {"an id that is not one", R"([{"id":"f1","path":"/q","name":"Q"}])", 0},
        {"a key given twice", R"([{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","path":"/q","path":"/r","name":"Q"}])", 0},
        {"not a list", good, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        if (c.file) root.write("folders.json", *c.file);
        EXPECT_EQ(read_shared_folders(root.path()).size(), c.folders);
    }
}

TEST(SharedFolders, ShowTheHomeFolderAsATildeOnlyWhereItIsAFolderOfThePath) {
    struct Case {
        const char* path;
        std::optional<std::string> home;
        const char* shown;
    } cases[] = {
        {"/home/ann/Projects", "/home/ann", "~/Projects"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        {"/srv/x", "/home/ann", "/srv/x"},
        {"/home/ann/x", std::nullopt, "/home/ann/x"},
        {"/x", "/", "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(home_relative(c.path, c.home), c.shown) << c.path;
}

}  // namespace
}  // namespace nubo::remote_runner
