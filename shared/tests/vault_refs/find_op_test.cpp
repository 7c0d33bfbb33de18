// Where the 1Password command-line program is looked for.
#include "shared/src/vault_refs/find_op.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace nubo::vault_refs {
namespace {

using Folders = std::vector<std::string>;

TEST(FindOp, TheFixedFoldersComeBeforePath) {
    EXPECT_EQ(op_folders(std::nullopt), (Folders{"/opt/homebrew/bin", "/usr/local/bin"}));
    EXPECT_EQ(op_folders("/a::/b/"), (Folders{"/opt/homebrew/bin", "/usr/local/bin", "/a", "/b/"}));

    nubo::testing::TempDir dir;
    std::filesystem::create_directories(dir / "first/op");  // a folder of that name is passed over
    auto found = dir.write("second/op");
    dir.write("third/op");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_symlink(found, dir / "linked/op");
    auto in = [&](std::initializer_list<const char*> names) {
        Folders out;
        for (auto n : names) out.push_back((dir / n).string());
        return find_op_in(out);
    };
    EXPECT_EQ(in({"none", "first", "second", "third"}), found);
    EXPECT_EQ(in({"linked", "second"}), (dir / "linked/op").string());
    EXPECT_EQ(in({"none", "first"}), std::nullopt);
}

}  // namespace
}  // namespace nubo::vault_refs
