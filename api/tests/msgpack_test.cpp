#include "api/src/msgpack.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using nubo::msgpack::Bytes;
using nubo::msgpack::Json;
namespace msgpack = nubo::msgpack;

namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Json> read_all(const Bytes& bytes, std::size_t* end = nullptr) {
    std::size_t pos = 0;
    auto v = msgpack::read(bytes, pos, 0);
    if (end) *end = pos;
    return v;
}

}  // namespace

TEST(MsgpackWrite, UsesTheFixedFormsOnly) {
    struct Case { Json value; std::string want; } cases[] = {
        {Json(nullptr), "c0"},
        {Json(false), "c2"},
        {Json(true), "c3"},
        {Json(std::uint64_t{0}), "00"},
        {Json(std::uint64_t{127}), "7f"},
        {Json(std::uint64_t{128}), "d3 00 00 00 00 00 00 00 80"},
        {Json(std::uint64_t{200}), "d3 00 00 00 00 00 00 00 c8"},
        {Json(200), "d3 00 00 00 00 00 00 00 c8"},
        {Json(std::uint64_t{1} << 63), "cf 80 00 00 00 00 00 00 00"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "cf ff ff ff ff ff ff ff ff"},
        {Json(std::int64_t{-1}), "ff"},
        {Json(std::int64_t{-32}), "e0"},
        {Json(std::int64_t{-33}), "d3 ff ff ff ff ff ff ff df"},
        {Json(std::numeric_limits<std::int64_t>::min()), "d3 80 00 00 00 00 00 00 00"},
        {Json(1.5), "cb 3f f8 00 00 00 00 00 00"},
        {Json(""), "a0"},
        {Json("a"), "a1 61"},
        {Json::array({1, Json::array()}), "92 01 90"},
        // Keys go out in sorted order, whatever order they were added in.
        {Json{{"b", 1}, {"a", 2}}, "82 a1 61 02 a1 62 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(msgpack::encode(c.value)), c.want) << c.value.dump();
}

TEST(MsgpackWrite, LengthHeadersAtTheirBoundaries) {
    struct Case { Json value; std::string header; } cases[] = {
        {Json(std::string(31, 'x')), "bf"},
        {Json(std::string(32, 'x')), "d9 20"},
        {Json(std::string(255, 'x')), "d9 ff"},
        {Json(std::string(256, 'x')), "da 01 00"},
        {Json(std::string(65536, 'x')), "db 00 01 00 00"},
        {Json(Json::array_t(15, 0)), "9f"},
        {Json(Json::array_t(16, 0)), "dc 00 10"},
        {Json(Json::array_t(65536, 0)), "dd 00 01 00 00"},
    };
    for (const auto& c : cases) {
        auto out = msgpack::encode(c.value);
        auto want = hex(c.header);
        ASSERT_GE(out.size(), want.size());
        EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + want.size())), c.header) << out.size();
    }
    Json map16 = Json::object();
    for (int i = 0; i < 16; ++i) map16[std::string(1, static_cast<char>('a' + i))] = i;
    auto out = msgpack::encode(map16);
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 3)), "de 00 10");
}

TEST(MsgpackRead, RoundTripsADocumentAndStopsAfterTheValue) {
    Json doc = {
        {"type", "session.update"},
        {"audio", {{"rate", 24000}, {"gain", -0.5}, {"channels", Json::array({1, 2})}}},
        {"negative", -40000},
        {"big", std::numeric_limits<std::uint64_t>::max()},
        {"nothing", nullptr},
        {"text", std::string(300, 'z') + "\xc3\xa9"},
        {"flags", Json::array({true, false})},
    };
    Bytes bytes = msgpack::encode(doc);
    bytes.push_back(0xc0);  // the next value in the stream
    std::size_t end = 0;
    auto back = read_all(bytes, &end);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(end, bytes.size() - 1);
}

TEST(MsgpackRead, DecodesEveryMarkerFamily) {
    struct Case { std::string bytes; Json want; } cases[] = {
        {"81 01 02", Json{{"1", 2}}},
        {"c4 03 61 62 63", Json("abc")},
        {"c5 00 01 61", Json("a")},
        {"d9 02 68 69", Json("hi")},
        {"db 00 00 00 01 61", Json("a")},
        {"cc ff", Json(255)},
        {"cd 01 00", Json(256)},
        {"ce ff ff ff ff", Json(4294967295ULL)},
        {"cf ff ff ff ff ff ff ff ff", Json(std::numeric_limits<std::uint64_t>::max())},
        {"d0 ff", Json(-1)},
        {"d1 80 00", Json(-32768)},
        {"d2 ff ff ff fe", Json(-2)},
        {"d3 00 00 00 00 00 00 00 c8", Json(200)},
        {"e0", Json(-32)},
        {"ca 3f c0 00 00", Json(1.5)},
        {"ca 7f c0 00 00", Json(nullptr)},  // float NaN
        {"cb 7f f0 00 00 00 00 00 00", Json(nullptr)},  // double infinity
        {"dc 00 02 01 02", Json::array({1, 2})},
        {"de 00 01 a1 6b c3", Json{{"k", true}}},
        // Non-text keys become their compact JSON text; a repeated key keeps the last value.
        {"84 c3 01 c0 02 91 01 03 a3 5b 31 5d 04", Json{{"true", 1}, {"null", 2}, {"[1]", 4}}},
        {"82 a1 6b 01 a1 6b 02", Json{{"k", 2}}},
        // Ill-formed UTF-8 is replaced, not refused.
        {"a3 ff 41 e2", Json("\xef\xbf\xbd" "A" "\xef\xbf\xbd")},
    };
    for (const auto& c : cases) {
        auto v = read_all(hex(c.bytes));
        ASSERT_TRUE(v) << c.bytes;
        EXPECT_EQ(*v, c.want) << c.bytes;
    }
}

TEST(MsgpackRead, KeysNestedInKeysAreBounded) {
    // Each level's key is a map whose key is the level below; as JSON text its escapes double at
    // every level.
    auto nested = [](std::size_t levels) {
        Bytes b(levels, 0x81);
        b.insert(b.end(), {0xa1, '"'});
        b.insert(b.end(), levels, 0xc0);
        return b;
    };
    auto two = read_all(nested(2));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (Json{{R"({"\"":null})", nullptr}}));
    auto three = read_all(nested(3));
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, (Json{{R"({"{\"\\\"\":null}":null})", nullptr}}));
    // 100 bytes whose keys would need 2^49 bytes of text.
    ASSERT_EQ(nested(49).size(), 100u);
    EXPECT_FALSE(read_all(nested(49)));
}

TEST(MsgpackRead, SignedMarkersGiveUnsignedWhenNotNegative) {
    auto positive = read_all(hex("d0 05"));
    ASSERT_TRUE(positive);
    EXPECT_TRUE(positive->is_number_unsigned());
    auto negative = read_all(hex("d0 fb"));
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->is_number_integer() && !negative->is_number_unsigned());
    EXPECT_EQ(negative->get<std::int64_t>(), -5);
}

TEST(MsgpackRead, RefusesTruncatedAndUnsupportedInput) {
    const char* cases[] = {
        "",                       // nothing at all
        "c1",                     // never used
        "c7 01 00 00",            // ext 8
        "d4 00 00",               // fixext 1
        "d8 00",                  // fixext 16
        "d9 05 61 62 63",         // text shorter than its length
        "d3 00 00",               // integer cut short
        "cb 00",                  // double cut short
        "dd ff ff ff ff",         // huge count, no elements
        "df ff ff ff ff",         // huge map, no pairs
        "92 01",                  // second element missing
        "92 01 c1",               // failing element fails the array
        "82 a1 61 01 a1 62",      // last value missing
        "81 c1 01",               // failing key
        "db ff ff ff ff 61",      // length past the end
    };
    for (const char* c : cases) EXPECT_FALSE(read_all(hex(c))) << c;
}

TEST(MsgpackRead, NestingStopsBelowSixtyFourLevels) {
    auto nested = [](std::size_t levels) {
        Bytes b(levels, 0x91);
        b.push_back(0x00);
        return b;
    };
    EXPECT_TRUE(read_all(nested(64)));
    EXPECT_FALSE(read_all(nested(65)));

    // In a map the value sits one level down, like an array element.
    Bytes maps;
    for (int i = 0; i < 64; ++i) maps.insert(maps.end(), {0x81, 0x00});
    maps.push_back(0x00);
    EXPECT_TRUE(read_all(maps));
    maps.insert(maps.begin(), {0x81, 0x00});
    EXPECT_FALSE(read_all(maps));

    // The depth a caller passes counts too.
    std::size_t pos = 0;
    EXPECT_FALSE(msgpack::read(hex("00"), pos, msgpack::kMaxDepth + 1));
}
