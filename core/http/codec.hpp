#pragma once
// gzip, deflate, Brotli and zstd for HTTP bodies, in one call each.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace nubo::core::http {

enum class DecodeError { corrupt, too_large };

// One gzip member at `level`: 1 (fastest) to 9 (smallest), -1 for zlib's default. Empty on failure.
std::string gzip_compress(std::string_view data, int level = -1);
// Quality 4: the library's own default (11) is meant for files compressed once, and costs far
// too much time per answer.
std::string brotli_compress(std::string_view data);

// Decodes one or more gzip members; stops with too_large as soon as the output passes `limit`.
std::expected<std::string, DecodeError> gzip_decompress(std::string_view data, std::size_t limit);
std::expected<std::string, DecodeError> brotli_decompress(std::string_view data, std::size_t limit);
// HTTP's "deflate": one zlib stream (RFC 1950), nothing after it.
std::expected<std::string, DecodeError> deflate_decompress(std::string_view data, std::size_t limit);
// One or more zstd frames.
std::expected<std::string, DecodeError> zstd_decompress(std::string_view data, std::size_t limit);

}  // namespace nubo::core::http
