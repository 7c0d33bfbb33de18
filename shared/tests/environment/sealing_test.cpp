// Sealing of stored secrets: which key texts count, how values are bound to their owner and name,
// and the order in which keys open a value.
#include "shared/src/environment/sealing.hpp"

#include "core/env.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::environment {
namespace {

using nubo::testing::kCurrentSecretsKey;
using nubo::testing::kPreviousSecretsKey;
using nubo::testing::kStrangerSecretsKey;
using nubo::testing::secrets_key;

Uuid owner(std::uint8_t fill) {
    Uuid u;
    std::fill(u.begin(), u.end(), fill);
    return u;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SealingKeys, OnlyCanonicalBase64OfThirtyTwoBytesIsAKey) {
    const std::string key = kCurrentSecretsKey;
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a key", key, true},
        {"without its padding", key.substr(0, 43), false},
        {"31 bytes", "/////////////////////////////////////////w==", false},
        {"33 bytes", "7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u", false},
        {"with a line break", key + "\n", false},
        {"with a blank before", " " + key, false},
        {"leftover bits set", key.substr(0, 42) + "9=", false},
        {"URL-safe alphabet", "-" + key.substr(1), false},
        {"padding inside", key.substr(0, 20) + "=" + key.substr(21), false},
        {"empty", "", false},
    };
    for (const auto& k : cases) EXPECT_EQ(parse_key(k.text).has_value(), k.accepted) << k.name;

    const std::string previous = kPreviousSecretsKey;
    const std::string stranger = kStrangerSecretsKey;
    // A no-break space and a line separator count as white space too.
    auto listed = parse_keys(previous + ",\n " + stranger + "\t,,not-base64!, \u00a0" + key + "\u2028");
    EXPECT_EQ(listed, (std::vector<Key>{secrets_key(kPreviousSecretsKey), secrets_key(kStrangerSecretsKey),
                                        secrets_key(kCurrentSecretsKey)}));
    EXPECT_TRUE(parse_keys("").empty());
    EXPECT_TRUE(parse_keys(" ,\n").empty());
}

TEST(SealingKeys, InitializeTakesTheKeysOutOfTheEnvironmentOnce) {
    nubo::testing::use_test_secrets_keys();
    EXPECT_FALSE(core::env::is_set("WORLD_SECRETS_KEY"));
    EXPECT_FALSE(core::env::is_set("WORLD_SECRETS_KEY_PREVIOUS"));
    EXPECT_TRUE(configured());
    EXPECT_TRUE(rotating());
    EXPECT_EQ(master_key().value(), secrets_key(kCurrentSecretsKey));
    EXPECT_EQ(std::vector<Key>(previous_keys().begin(), previous_keys().end()),
              std::vector<Key>{secrets_key(kPreviousSecretsKey)});

    // A later call removes the variables again and keeps the keys it has.
    ::setenv("WORLD_SECRETS_KEY", kStrangerSecretsKey, 1);
    ::setenv("WORLD_SECRETS_KEY_PREVIOUS", "", 1);
    initialize();
    EXPECT_FALSE(core::env::is_set("WORLD_SECRETS_KEY"));
    EXPECT_FALSE(core::env::is_set("WORLD_SECRETS_KEY_PREVIOUS"));
    EXPECT_EQ(master_key().value(), secrets_key(kCurrentSecretsKey));
}

TEST(Sealing, AValueOpensOnlyAsWhatItWasSealedFor) {
    const Uuid u = owner(0x11);
    auto associated = aad(u, "ABC");
    ASSERT_EQ(associated.size(), 43u);
    EXPECT_EQ(text(Bytes(associated.begin(), associated.begin() + 20)), "world-environment:v1");
    EXPECT_TRUE(std::equal(u.begin(), u.end(), associated.begin() + 20));
    EXPECT_EQ(Bytes(associated.begin() + 36, associated.end()), (Bytes{0, 0, 0, 3, 'A', 'B', 'C'}));

    const auto key = secrets_key(kCurrentSecretsKey);
    auto sealed = encrypt(key, u, "GITHUB_TOKEN@work", std::string_view("s3cret")).value();
    EXPECT_EQ(sealed.nonce.size(), 12u);
    EXPECT_EQ(sealed.ciphertext.size(), 6u + 16u);
    EXPECT_EQ(text(decrypt(key, u, "GITHUB_TOKEN@work", sealed.ciphertext, sealed.nonce).value()), "s3cret");

    struct Case {
        std::string name;
        Uuid owner;
        std::string sealing_name;
        Bytes ciphertext;
        Bytes nonce;
    };
    auto tampered = sealed.ciphertext;
    tampered[0] ^= 1;
    const std::vector<Case> refused = {
        {"another owner", owner(0x22), "GITHUB_TOKEN@work", sealed.ciphertext, sealed.nonce},
        {"the base name of a variant", u, "GITHUB_TOKEN", sealed.ciphertext, sealed.nonce},
        {"altered bytes", u, "GITHUB_TOKEN@work", tampered, sealed.nonce},
        {"nonce of 11 bytes", u, "GITHUB_TOKEN@work", sealed.ciphertext, Bytes(11, 0)},
        {"nonce of 13 bytes", u, "GITHUB_TOKEN@work", sealed.ciphertext, Bytes(13, 0)},
        {"ciphertext of 15 bytes", u, "GITHUB_TOKEN@work", Bytes(15, 0), sealed.nonce},
    };
    for (const auto& k : refused) {
        auto r = decrypt(key, k.owner, k.sealing_name, k.ciphertext, k.nonce);
        ASSERT_FALSE(r) << k.name;
        EXPECT_EQ(r.error().message(), kDecryptionFailed) << k.name;
    }

    auto empty = encrypt(key, u, "EMPTY", std::string_view("")).value();
    EXPECT_EQ(empty.ciphertext.size(), 16u);
    EXPECT_TRUE(decrypt(key, u, "EMPTY", empty.ciphertext, empty.nonce).value().empty());
    auto again = encrypt(key, u, "GITHUB_TOKEN@work", std::string_view("s3cret")).value();
    EXPECT_NE(again.nonce, sealed.nonce);
    EXPECT_NE(again.ciphertext, sealed.ciphertext);
}

TEST(Sealing, TheCurrentKeyOpensFirstThenEachEarlierKey) {
    const Uuid u = owner(0x33);
    const auto current = secrets_key(kCurrentSecretsKey);
    const auto previous = secrets_key(kPreviousSecretsKey);
    const auto stranger = secrets_key(kStrangerSecretsKey);
    const std::vector<Key> earlier = {stranger, previous};

    auto by_current = encrypt(current, u, "K", std::string_view("now")).value();
    auto by_previous = encrypt(previous, u, "K", std::string_view("then")).value();
    auto opened = open_with_keys(current, earlier, u, "K", by_current.ciphertext, by_current.nonce);
    ASSERT_TRUE(opened);
    EXPECT_EQ(text(opened->value), "now");
    EXPECT_FALSE(opened->by_previous);
    opened = open_with_keys(current, earlier, u, "K", by_previous.ciphertext, by_previous.nonce);
    ASSERT_TRUE(opened);
    EXPECT_EQ(text(opened->value), "then");
    EXPECT_TRUE(opened->by_previous);
    EXPECT_FALSE(open_with_keys(current, {}, u, "K", by_previous.ciphertext, by_previous.nonce));

    // The process's own keys: the current one and the earlier one open, a stranger's does not.
    nubo::testing::use_test_secrets_keys();
    EXPECT_EQ(text(open(u, "K", by_previous.ciphertext, by_previous.nonce).value()), "then");
    auto lost = encrypt(stranger, u, "K", std::string_view("lost")).value();
    EXPECT_EQ(open(u, "K", lost.ciphertext, lost.nonce).error().message(), kDecryptionFailed);
}

}  // namespace
}  // namespace nubo::environment
