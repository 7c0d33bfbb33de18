#include "core/http/codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

namespace nubo::core::http {

namespace {
constexpr int kGzipWindow = 15 + 16;  // zlib's way of asking for the gzip wrapper
constexpr int kZlibWindow = 15;
constexpr int kBrotliQuality = 4;

// Inflates `data` with the given window: gzip may hold several members one after the other, a
// zlib stream is one and must end the data.
std::expected<std::string, DecodeError> inflate_all(std::string_view data, std::size_t limit, int window,
                                                    bool members) {
    z_stream z{};
    if (inflateInit2(&z, window) != Z_OK) return std::unexpected(DecodeError::corrupt);
    std::string out;
    out.resize(std::min(limit, std::max<std::size_t>(data.size() * 4, 4096)) + 1);
    std::size_t produced = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::expected<std::string, DecodeError> result = std::unexpected(DecodeError::corrupt);
    for (;;) {
        if (produced == out.size()) {
            if (produced > limit) {
                result = std::unexpected(DecodeError::too_large);
                break;
            }
            out.resize(std::min(limit + 1, out.size() * 2));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        int rc = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (produced > limit) {
            result = std::unexpected(DecodeError::too_large);
            break;
        }
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) {
                out.resize(produced);
                result = std::move(out);
                break;
            }
            if (!members || inflateReset(&z) != Z_OK) break;
            continue;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ended inside a stream
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return result;
}

}  // namespace

std::string gzip_compress(std::string_view data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    return out;
}

std::string brotli_compress(std::string_view data) {
    std::string out;
    out.resize(BrotliEncoderMaxCompressedSize(data.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

std::expected<std::string, DecodeError> gzip_decompress(std::string_view data, std::size_t limit) {
    return inflate_all(data, limit, kGzipWindow, true);
}

std::expected<std::string, DecodeError> deflate_decompress(std::string_view data, std::size_t limit) {
    return inflate_all(data, limit, kZlibWindow, false);
}

std::expected<std::string, DecodeError> brotli_decompress(std::string_view data, std::size_t limit) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return std::unexpected(DecodeError::corrupt);
    std::string out;
    std::size_t avail_in = data.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    std::expected<std::string, DecodeError> result = std::unexpected(DecodeError::corrupt);
    std::uint8_t chunk[16384];
    for (;;) {
        std::size_t avail_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        auto rc = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
        if (out.size() > limit) {
            result = std::unexpected(DecodeError::too_large);
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in == 0) result = std::move(out);
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        break;  // an error, or input that ends too soon
    }
    BrotliDecoderDestroyInstance(s);
    return result;
}

std::expected<std::string, DecodeError> zstd_decompress(std::string_view data, std::size_t limit) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) return std::unexpected(DecodeError::corrupt);
    std::string out;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::expected<std::string, DecodeError> result = std::unexpected(DecodeError::corrupt);
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    std::size_t last = 1;  // what the decoder still wants; 0 once a frame ended
    for (;;) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        last = ZSTD_decompressStream(ctx, &o, &in);
        if (ZSTD_isError(last)) break;
        out.append(chunk.data(), o.pos);
        if (out.size() > limit) {
            result = std::unexpected(DecodeError::too_large);
            break;
        }
        if (in.pos == in.size && o.pos < o.size) {
            // All input taken and the output not full: done, and whole only when a frame just ended.
            if (last == 0) result = std::move(out);
            break;
        }
    }
    ZSTD_freeDCtx(ctx);
    return result;
}

}  // namespace nubo::core::http
