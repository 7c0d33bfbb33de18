// Vault references: which texts are references, what a person is told when one cannot be read,
// and each reference read once per job, its value without the line break the program adds.
#include "agent/src/remote_runner/vault_refs.hpp"

#include "shared/src/vault_refs/reference.hpp"

#include "agent/tests/support/children.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nubo::vault_refs {
namespace {

namespace fs = std::filesystem;

TEST(VaultRefs, ReferencesHaveThreeOrFourPlainSegmentsAndAnOptionalAttribute) {
    for (std::string_view good : {"op://vault/item/field", "op://My Vault/item/section/field", "op://v/i/f?attribute=otp",
                                  "op://v/i/f?ssh-format=openssh"}) {
        EXPECT_TRUE(valid_vault_reference(good)) << good;
    }
    for (std::string_view bad : {"op://vault/item", "op://v/i/s/f/x", " op://v/i/f", "op://v/../f", "op://v/-i/f",
                                 "op://v/i/f?attribute", "op://v/i/f?other=1", "op://v/i/f?attribute=", "op://v//f",
                                 "op://v/i/f;rm", "http://v/i/f"}) {
        EXPECT_FALSE(valid_vault_reference(bad)) << bad;
    }
    EXPECT_FALSE(valid_vault_reference("op://v/i/" + std::string(510, 'f')));
}

TEST(VaultRefs, TheProgramsErrorsBecomeOneOfThreeSentences) {
    EXPECT_EQ(explain("[ERROR] \"x\" ISN'T AN ITEM in vault"),
              "1Password has no vault, item or field at that reference. Check the reference in Settings > Keys.");
    EXPECT_EQ(explain("account is not signed in"),
              "1Password is locked or op is not signed in. Unlock the 1Password app on this Mac and turn on "
              "Integrate with 1Password CLI (Settings > Developer).");
    EXPECT_EQ(explain("something else"), "op read failed. Check the reference and that 1Password is unlocked on this Mac.");
    EXPECT_EQ(failure("KEY", "why.").what(), "Vault reference for KEY could not be read: why.");
}

TEST(VaultRefs, EachValueLosesOneTrailingLineBreakAndAnEmptyOneIsRefused) {
    struct Case {
        std::string printed;
        std::expected<std::string, std::string> value;
    };
    for (const auto& c : {Case{"s3cret\r", "s3cret"}, Case{"two\nlines", "two\nlines"},
                          Case{"", std::unexpected(std::string("1Password returned an empty value for it."))}}) {
        testing::ScopedEnv value("FAKE_OP_VALUE", c.printed);
        Resolver resolver(testing::fixture("fake_op"));
        EXPECT_EQ(testing::run_task(resolver.read("op://v/i/f")), c.value) << c.printed;
    }
}

TEST(VaultRefs, AReferenceIsReadOncePerJob) {
    testing::TempDir dir;
    auto counting = dir.path() / "op";
    std::ofstream(counting) << "#!/bin/sh\necho run >> " << (dir.path() / "runs").string() << "\necho value-$3\n";
    fs::permissions(counting, fs::perms::owner_all);
    Resolver resolver(counting.string());
    auto values = testing::run_task(read_all(resolver, {{"A", "op://v/i/f"}, {"B", "op://v/i/f"}, {"C", "bad"}}));
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().what(),
              "Vault reference for C could not be read: it is not a valid op://vault/item/field reference.");
    std::ifstream runs(dir.path() / "runs");
    std::string all((std::istreambuf_iterator<char>(runs)), {});
    EXPECT_EQ(all, "run\n");

    auto read = testing::run_task(read_all(resolver, {{"A", "op://v/i/f"}, {"B", "op://v/i/f"}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::pair<std::string, std::string>>{{"A", "value-op://v/i/f"}, {"B", "value-op://v/i/f"}}));
}

TEST(VaultRefs, AProgramThatDoesNotAnswerInTimeIsKilled) {
    testing::TempDir run;
    testing::ScopedEnv sleep("FAKE_OP_SLEEP", "30");
    testing::ScopedEnv pidfile("FAKE_OP_PIDFILE", (run.path() / "pid").string());
    Resolver resolver(testing::fixture("fake_op"), std::chrono::milliseconds(200));
    auto value = testing::run_task(resolver.read("op://v/i/f"));
    EXPECT_EQ(value, std::unexpected(std::string(
                         "op did not answer within 2 minutes. Unlock 1Password on this Mac and approve the request when it asks.")));
    std::ifstream in(run.path() / "pid");
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace nubo::vault_refs
