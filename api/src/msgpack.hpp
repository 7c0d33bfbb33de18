#pragma once
// MessagePack to and from JSON values, for the frames exchanged with the speech gateway. The
// subset is what the gateway speaks: binary is read as text and never written, extension types
// are refused.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nubo::msgpack {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Containers nest at most this deep below the top-level value.
inline constexpr unsigned kMaxDepth = 64;
// Up-front room for array elements, whatever count the bytes claim.
inline constexpr std::size_t kMaxReserve = 1024;
// A map key that is not text becomes its JSON text, at most this long. Keys nested in keys double
// their escapes at every level, so without a bound a few dozen bytes would ask for terabytes.
inline constexpr std::size_t kMaxKeyText = 64 * 1024;

// The value's MessagePack form in a new buffer.
Bytes encode(const Json& value);
// Appends the value's MessagePack form to `out`.
void write(const Json& value, Bytes& out);

// The value that starts at `pos`, or nothing when the bytes there do not hold a complete
// supported value. On success `pos` stands just after the value; on failure it is left where
// the read stopped. Callers pass depth 0.
std::optional<Json> read(ByteView bytes, std::size_t& pos, unsigned depth);

// Helpers of `read`, each advancing `pos` past what it consumed.
// The n-byte big-endian integer at `pos` (n from 1 to 8), as its raw bits.
std::optional<std::uint64_t> integer(ByteView bytes, std::size_t& pos, std::size_t n);
// n bytes at `pos` as text; ill-formed UTF-8 becomes U+FFFD.
std::optional<std::string> text(ByteView bytes, std::size_t& pos, std::size_t n);
// n elements, or n key/value pairs, of a container that sits at `depth`.
std::optional<Json> array(ByteView bytes, std::size_t& pos, std::size_t n, unsigned depth);
std::optional<Json> map(ByteView bytes, std::size_t& pos, std::size_t n, unsigned depth);

// Helper of `write`: a length header of text, array or map in its shortest allowed form.
enum class Header { text, array, map };
void write_len(Header kind, std::size_t n, Bytes& out);

}  // namespace nubo::msgpack
