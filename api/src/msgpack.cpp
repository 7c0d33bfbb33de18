#include "api/src/msgpack.hpp"

#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace nubo::msgpack {

namespace {

void put_be(std::uint64_t v, std::size_t n, Bytes& out) {
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_marker_u64(std::uint8_t marker, std::uint64_t v, Bytes& out) {
    out.push_back(marker);
    put_be(v, 8, out);
}

void write_text(const std::string& s, Bytes& out) {
    write_len(Header::text, s.size(), out);
    out.insert(out.end(), s.begin(), s.end());
}

// Sign-extends the low n bytes of a raw big-endian read.
std::int64_t as_signed(std::uint64_t raw, std::size_t n) {
    if (n < 8) {
        const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
        raw = (raw ^ sign) - sign;
    }
    return static_cast<std::int64_t>(raw);
}

Json from_signed(std::int64_t v) {
    if (v < 0) return Json(v);
    return Json(static_cast<std::uint64_t>(v));
}

Json from_double(double d) {
    if (!std::isfinite(d)) return Json(nullptr);
    return Json(d);
}

std::optional<std::size_t> length(ByteView bytes, std::size_t& pos, std::size_t n) {
    auto v = integer(bytes, pos, n);
    if (!v) return std::nullopt;
    return static_cast<std::size_t>(*v);
}

}  // namespace

Bytes encode(const Json& value) {
    Bytes out;
    write(value, out);
    return out;
}

void write(const Json& value, Bytes& out) {
    switch (value.type()) {
        case Json::value_t::null:
        // Neither binary nor a discarded parse result belongs to the value model: they go out as nil.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out.push_back(0xc0);
            return;
        case Json::value_t::boolean:
            out.push_back(value.get<bool>() ? 0xc3 : 0xc2);
            return;
        case Json::value_t::number_unsigned: {
            auto v = value.get<std::uint64_t>();
            if (v < 128) out.push_back(static_cast<std::uint8_t>(v));
            else if (v >= (std::uint64_t{1} << 63)) put_marker_u64(0xcf, v, out);
            else put_marker_u64(0xd3, v, out);
            return;
        }
        case Json::value_t::number_integer: {
            auto v = value.get<std::int64_t>();
            if (v >= -32 && v <= 127) out.push_back(static_cast<std::uint8_t>(v));
            else put_marker_u64(0xd3, static_cast<std::uint64_t>(v), out);
            return;
        }
        case Json::value_t::number_float:
            put_marker_u64(0xcb, std::bit_cast<std::uint64_t>(value.get<double>()), out);
            return;
        case Json::value_t::string:
            write_text(value.get_ref<const std::string&>(), out);
            return;
        case Json::value_t::array:
            write_len(Header::array, value.size(), out);
            for (const auto& element : value) write(element, out);
            return;
        case Json::value_t::object:
            write_len(Header::map, value.size(), out);
            for (const auto& [key, element] : value.items()) {
                write_text(key, out);
                write(element, out);
            }
            return;
    }
}

void write_len(Header kind, std::size_t n, Bytes& out) {
    switch (kind) {
        case Header::text:
            if (n <= 31) out.push_back(static_cast<std::uint8_t>(0xa0 | n));
            else if (n <= 0xff) { out.push_back(0xd9); put_be(n, 1, out); }
            else if (n <= 0xffff) { out.push_back(0xda); put_be(n, 2, out); }
            else { out.push_back(0xdb); put_be(n, 4, out); }
            return;
        case Header::array:
            if (n <= 15) out.push_back(static_cast<std::uint8_t>(0x90 | n));
            else if (n <= 0xffff) { out.push_back(0xdc); put_be(n, 2, out); }
            else { out.push_back(0xdd); put_be(n, 4, out); }
            return;
        case Header::map:
            if (n <= 15) out.push_back(static_cast<std::uint8_t>(0x80 | n));
            else if (n <= 0xffff) { out.push_back(0xde); put_be(n, 2, out); }
            else { out.push_back(0xdf); put_be(n, 4, out); }
            return;
    }
}

std::optional<std::uint64_t> integer(ByteView bytes, std::size_t& pos, std::size_t n) {
    if (n < 1 || n > 8 || pos > bytes.size() || n > bytes.size() - pos) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes[pos + i];
    pos += n;
    return v;
}

std::optional<std::string> text(ByteView bytes, std::size_t& pos, std::size_t n) {
    if (pos > bytes.size() || n > bytes.size() - pos) return std::nullopt;
    std::string_view raw(reinterpret_cast<const char*>(bytes.data() + pos), n);
    pos += n;
    return core::repair_utf8(raw);
}

std::optional<Json> array(ByteView bytes, std::size_t& pos, std::size_t n, unsigned depth) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(std::min(n, kMaxReserve));
    for (std::size_t i = 0; i < n; ++i) {
        auto element = read(bytes, pos, depth + 1);
        if (!element) return std::nullopt;
        out.push_back(std::move(*element));
    }
    return out;
}

std::optional<Json> map(ByteView bytes, std::size_t& pos, std::size_t n, unsigned depth) {
    Json out = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
        auto key = read(bytes, pos, depth + 1);
        if (!key) return std::nullopt;
        auto value = read(bytes, pos, depth + 1);
        if (!value) return std::nullopt;
        std::string name = key->is_string() ? key->get<std::string>() : key->dump();
        if (!key->is_string() && name.size() > kMaxKeyText) return std::nullopt;
        out[std::move(name)] = std::move(*value);
    }
    return out;
}

std::optional<Json> read(ByteView bytes, std::size_t& pos, unsigned depth) {
    if (depth > kMaxDepth || pos >= bytes.size()) return std::nullopt;
    const std::uint8_t m = bytes[pos++];

    if (m <= 0x7f) return Json(std::uint64_t{m});
    if (m <= 0x8f) return map(bytes, pos, m & 0x0f, depth);
    if (m <= 0x9f) return array(bytes, pos, m & 0x0f, depth);
    if (m <= 0xbf) {
        auto s = text(bytes, pos, m & 0x1f);
        if (!s) return std::nullopt;
        return Json(std::move(*s));
    }
    if (m >= 0xe0) return Json(static_cast<std::int64_t>(static_cast<std::int8_t>(m)));

    auto sized_text = [&](std::size_t len_bytes) -> std::optional<Json> {
        auto n = length(bytes, pos, len_bytes);
        if (!n) return std::nullopt;
        auto s = text(bytes, pos, *n);
        if (!s) return std::nullopt;
        return Json(std::move(*s));
    };
    auto sized = [&](std::size_t len_bytes, auto&& body) -> std::optional<Json> {
        auto n = length(bytes, pos, len_bytes);
        if (!n) return std::nullopt;
        return body(bytes, pos, *n, depth);
    };

    switch (m) {
        case 0xc0: return Json(nullptr);
        case 0xc2: return Json(false);
        case 0xc3: return Json(true);
        case 0xc4: return sized_text(1);
        case 0xc5: return sized_text(2);
        case 0xc6: return sized_text(4);
        case 0xca: {
            auto raw = integer(bytes, pos, 4);
            if (!raw) return std::nullopt;
            return from_double(std::bit_cast<float>(static_cast<std::uint32_t>(*raw)));
        }
        case 0xcb: {
            auto raw = integer(bytes, pos, 8);
            if (!raw) return std::nullopt;
            return from_double(std::bit_cast<double>(*raw));
        }
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf: {
            auto raw = integer(bytes, pos, std::size_t{1} << (m - 0xcc));
            if (!raw) return std::nullopt;
            return Json(*raw);
        }
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3: {
            const std::size_t n = std::size_t{1} << (m - 0xd0);
            auto raw = integer(bytes, pos, n);
            if (!raw) return std::nullopt;
            return from_signed(as_signed(*raw, n));
        }
        case 0xd9: return sized_text(1);
        case 0xda: return sized_text(2);
        case 0xdb: return sized_text(4);
        case 0xdc: return sized(2, array);
        case 0xdd: return sized(4, array);
        case 0xde: return sized(2, map);
        case 0xdf: return sized(4, map);
        default:  // 0xc1, ext 8/16/32, fixext 1-16
            return std::nullopt;
    }
}

}  // namespace nubo::msgpack
