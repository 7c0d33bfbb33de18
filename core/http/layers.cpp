#include "core/http/layers.hpp"

#include "core/http/codec.hpp"

#include <cstdlib>

namespace nubo::core::http {

namespace {

constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

constexpr auto trim = trim_ows;

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 32 || c > 126) && c != '\t') return false;
    return true;
}

enum class Encoding { none, gzip, br };

// The quality value of one accept-encoding item ("gzip;q=0.5"); 1 when not given.
double quality(std::string_view params) {
    while (!params.empty()) {
        auto semi = params.find(';');
        auto p = trim(params.substr(0, semi));
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            std::string v(trim(p.substr(2)));
            char* end = nullptr;
            double q = std::strtod(v.c_str(), &end);
            if (end == v.c_str()) return 0;
            return q;
        }
        if (semi == std::string_view::npos) break;
        params.remove_prefix(semi + 1);
    }
    return 1;
}

Encoding choose_encoding(const Headers& headers) {
    double gzip = 0, br = 0;
    for (auto value : headers.get_all("accept-encoding")) {
        while (!value.empty()) {
            auto comma = value.find(',');
            auto item = trim(value.substr(0, comma));
            auto semi = item.find(';');
            auto name = trim(item.substr(0, semi));
            double q = semi == std::string_view::npos ? 1 : quality(item.substr(semi + 1));
            if (iequals(name, "gzip")) gzip = std::max(gzip, q);
            else if (iequals(name, "br")) br = std::max(br, q);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    if (br <= 0 && gzip <= 0) return Encoding::none;
    return br >= gzip ? Encoding::br : Encoding::gzip;
}

bool compressible(const Response& res, std::size_t min_size) {
    if (res.stream || res.websocket) return false;
    if (res.status < 200 || res.status == 204 || res.status == 304) return false;
    if (res.body.size() < min_size) return false;
    if (res.headers.contains("content-encoding") || res.headers.contains("content-range")) return false;
    auto type = res.headers.get("content-type").value_or("");
    type = trim(type.substr(0, type.find(';')));
    if (iequals(type, "text/event-stream") || iequals(type, "application/grpc")) return false;
    if (type.size() >= 6 && iequals(type.substr(0, 6), "image/") && !iequals(type, "image/svg+xml")) return false;
    return true;
}

}  // namespace

Layer cors(CorsOptions options) {
    return [o = std::move(options)](Request& req, Next next) -> Task<Response> {
        std::string allowed;
        if (auto origin = req.header("origin"); origin && visible_ascii(*origin) && o.allow_origin &&
                                                 o.allow_origin(*origin, req))
            allowed.assign(*origin);
        if (req.method() == Method::options && req.headers().contains("access-control-request-method")) {
            Response r(200);
            if (!allowed.empty()) r.headers.set("access-control-allow-origin", allowed);
            r.headers.set("access-control-allow-methods", o.allow_methods);
            r.headers.set("access-control-allow-headers", o.allow_headers);
            r.headers.add("vary", kCorsVary);
            co_return r;
        }
        Response res = co_await next(req);
        if (!allowed.empty()) res.headers.set("access-control-allow-origin", allowed);
        res.headers.add("vary", kCorsVary);
        co_return res;
    };
}

Layer compress_responses(CompressionOptions options) {
    return [options](Request& req, Next next) -> Task<Response> {
        Encoding enc = choose_encoding(req.headers());
        Response res = co_await next(req);
        if (!compressible(res, options.min_size)) co_return res;
        res.headers.add("vary", "accept-encoding");
        if (enc == Encoding::none) co_return res;
        std::string packed = enc == Encoding::gzip ? gzip_compress(res.body) : brotli_compress(res.body);
        if (packed.empty()) co_return res;  // the compressor failed: send the body as it is
        res.body = std::move(packed);
        res.headers.set("content-encoding", enc == Encoding::gzip ? "gzip" : "br");
        res.headers.erase("content-length");
        co_return res;
    };
}

namespace detail {
Layer request_decompression(Decoding decoding) {
    using Decoder = std::expected<std::string, DecodeError> (*)(std::string_view, std::size_t);
    std::string accepted = "gzip";
    if (decoding.deflate) accepted += ",deflate";
    if (decoding.br) accepted += ",br";
    if (decoding.zstd) accepted += ",zstd";
    accepted += ",identity";
    return [decoding, accepted](Request& req, Next next) -> Task<Response> {
        if (auto encoding = req.header("content-encoding")) {
            auto name = trim(*encoding);
            Decoder decode = nullptr;
            if (iequals(name, "gzip")) decode = gzip_decompress;
            else if (decoding.deflate && iequals(name, "deflate")) decode = deflate_decompress;
            else if (decoding.br && iequals(name, "br")) decode = brotli_decompress;
            else if (decoding.zstd && iequals(name, "zstd")) decode = zstd_decompress;
            if (decode) {
                // A body already past the limit stays as it is; the route refuses it with 413.
                if (!req.body_too_large()) {
                    auto decoded = decode(req.body(), req.body_limit());
                    if (decoded) req.body() = std::move(*decoded);
                    else if (decoded.error() == DecodeError::too_large) req.set_body_too_large();
                    else co_return refusal(400, "The request body does not decode as its content-encoding says.");
                }
                req.headers().erase("content-encoding");
                req.headers().erase("content-length");
            } else if (!name.empty() && !iequals(name, "identity")) {
                Response r = refusal(415, "Request bodies may be sent in these content codings only: " + accepted + ".");
                r.headers.set("accept-encoding", accepted);
                co_return r;
            }
        }
        co_return co_await next(req);
    };
}
}  // namespace detail

}  // namespace nubo::core::http
