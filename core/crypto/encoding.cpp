#include "core/crypto/encoding.hpp"

#include <array>

namespace nubo::core::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using DecodeTable = std::array<std::int8_t, 256>;
constexpr DecodeTable decode_table(const char* alphabet) {
    DecodeTable t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = decode_table(kAlphabet);
constexpr auto kDecodeStandard = decode_table(kStandard);

// Symbols of the table only, in a length that leaves whole bytes, the unused low bits of the last
// symbol zero (the one canonical encoding).
Result<Bytes> decode64(std::string_view text, const DecodeTable& table, std::string_view label) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (table[static_cast<unsigned char>(text[i])] < 0)
            return fail("invalid " + std::string(label) + " symbol " +
                        std::to_string(static_cast<unsigned char>(text[i])) + " at offset " + std::to_string(i));
    if (text.size() % 4 == 1) return fail("invalid " + std::string(label) + " length " + std::to_string(text.size()));

    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(c)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("invalid " + std::string(label) + " trailing bits at offset " + std::to_string(text.size() - 1));
    return out;
}

}  // namespace

std::string to_hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += digits[data.data()[i] >> 4];
        out += digits[data.data()[i] & 0x0f];
    }
    return out;
}

namespace {

std::string encode64(ByteView data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = data.data();
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t(p[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

}  // namespace

std::string base64url_encode(ByteView data) { return encode64(data, kAlphabet, false); }

std::string base64_encode(ByteView data) {
    return encode64(data, kStandard, true);
}

Result<Bytes> base64url_decode(std::string_view text) { return decode64(text, kDecode, "base64url"); }

Result<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("invalid base64 length " + std::to_string(text.size()));
    auto body = text;
    for (int i = 0; i < 2 && !body.empty() && body.back() == '='; ++i) body.remove_suffix(1);
    return decode64(body, kDecodeStandard, "base64");
}

}  // namespace nubo::core::crypto
