#pragma once
// Layers that come with the framework: CORS and response compression. (Request decompression and
// body limits are router settings, Router::decompress_requests and Router::body_limit, because
// the server must know them before it reads a body.)
#include "core/http/router.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace nubo::core::http {

struct CorsOptions {
    // Whether the page at `origin` may read the answer. Only origins made of visible ASCII (and
    // tabs) are asked; any other origin is refused without asking.
    std::function<bool(std::string_view origin, const Request& req)> allow_origin;
    // Sent as they are in `access-control-allow-methods` and `access-control-allow-headers`.
    std::string allow_methods;
    std::string allow_headers;
};

// A preflight (OPTIONS with `access-control-request-method`) is answered here, 200 with an empty
// body, and goes no further. Every answer gets `vary: origin, access-control-request-method,
// access-control-request-headers`; an allowed origin is echoed in `access-control-allow-origin`,
// a refused one gets no CORS header at all. Credentials are never allowed. Meant as the served
// router's outer layer.
Layer cors(CorsOptions options);

struct CompressionOptions {
    std::size_t min_size = 32;  // smaller bodies are sent as they are
};

// gzip or Brotli, whichever `accept-encoding` rates higher (Brotli on a tie). Never for streamed
// bodies, `text/event-stream`, `application/grpc`, or images other than `image/svg+xml`.
Layer compress_responses(CompressionOptions options = {});

namespace detail {
Layer request_decompression(Decoding decoding);
}

}  // namespace nubo::core::http
