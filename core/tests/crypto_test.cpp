// The crypto layer against published test vectors, and the strictness of its decoders.
#include "core/crypto/cipher.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

using namespace nubo::core::crypto;

namespace {

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

}  // namespace

TEST(Crypto, DigestsAndMacsMatchPublishedVectors) {
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(to_hex(hmac_sha512("Jefe", "what do ya want for nothing?")),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdca"
              "eab1a34d4a6b4b636e070a38bce737");
}

TEST(Crypto, HkdfMatchesRfc5869) {
    auto ikm = Bytes(22, 0x0b);
    auto okm = hkdf_sha256(ikm, from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm) << okm.error().what();
    EXPECT_EQ(to_hex(*okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt and no info.
    auto bare = hkdf_sha256(ikm, ByteView(), ByteView(), 42);
    ASSERT_TRUE(bare);
    EXPECT_EQ(to_hex(*bare),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(Crypto, AesCbcMatchesNistAndRefusesBrokenInput) {
    // SP 800-38A F.2.5, first block; PKCS#7 then adds a block of padding.
    auto key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    auto iv = from_hex("000102030405060708090a0b0c0d0e0f");
    auto plain = from_hex("6bc1bee22e409f96e93d7e117393172a");
    auto sealed = aes_256_cbc_encrypt(key, iv, plain);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), 32u);
    EXPECT_EQ(to_hex(ByteView(*sealed).first(16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    auto opened = aes_256_cbc_decrypt(key, iv, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);

    auto no_padding = aes_256_cbc_decrypt(key, iv, ByteView(*sealed).first(16));
    EXPECT_FALSE(no_padding);
    EXPECT_FALSE(aes_256_cbc_decrypt(key, iv, ByteView(*sealed).first(20)));
    EXPECT_FALSE(aes_256_cbc_decrypt(key, ByteView(iv).first(12), *sealed));
    EXPECT_FALSE(aes_256_cbc_decrypt(ByteView(key).first(16), iv, *sealed));
}

TEST(Crypto, StandardBase64IsPadded) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                   Case{"\xfb\xff\xbf", "+/+/"}})
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
}

// Both forms decode only what their encoder writes: their own alphabet, padding only where the
// standard form needs it, no white space, no leftover bits.
TEST(Crypto, Base64FormsAreStrict) {
    struct Form {
        std::string (*encode)(ByteView);
        nubo::Result<Bytes> (*decode)(std::string_view);
        std::vector<std::pair<std::string, std::string>> good;  // bytes, text
        std::vector<std::string> bad;
    };
    const Form forms[] = {
        {base64url_encode, base64url_decode,
         {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}},
         {"Zg==", "Zm9v+", "Zm9v/", "Z", "Zh", "Zm9 v"}},
        {base64_encode, base64_decode,
         {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "+/+/"}},
         {"Zg", "Zm8", "Zg=", "Zg===", "Z===", "Zm=v", "-_-_", "Zm9v\n", "Zm 9v", "Zh=="}},
    };
    for (const auto& form : forms) {
        for (const auto& [bytes, text] : form.good) {
            EXPECT_EQ(form.encode(bytes), text);
            auto back = form.decode(text);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(to_text(*back), bytes);
        }
        for (const auto& bad : form.bad) EXPECT_FALSE(form.decode(bad)) << bad;
    }
}

TEST(Crypto, RandomBytesDiffer) {
    auto a = random_bytes(32), b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

// What OpenSSL gives a blocking pool thread is freed when the thread ends, which must come before
// OpenSSL's own clean-up at exit: the leak check of scripts/test.sh --sanitize tells.
TEST(Crypto, ThePoolsThreadsLeaveNothingOfOpensslBehind) {
    auto bytes = nubo::testing::run_task(
        nubo::core::blocking([] { return nubo::core::crypto::random_bytes(16); }));
    ASSERT_TRUE(bytes) << bytes.error().what();
    EXPECT_EQ(bytes->size(), 16u);
}
