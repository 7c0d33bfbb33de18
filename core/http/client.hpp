#pragma once
// Outgoing HTTP requests to addresses from the program's own settings (metrics store, log store,
// keep-alive). libcurl does the work on the blocking pool. Addresses that people or agents give
// need the public-only resolver, which this client does not have.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::http {

struct ClientRequest {
    // Constructors keep this from being an aggregate: g++ 12 destroys an aggregate temporary
    // twice when it stands inside a co_await expression, as in `co_await fetch({...})`.
    ClientRequest() = default;
    ClientRequest(std::string method_, std::string url_) : method(std::move(method_)), url(std::move(url_)) {}

    std::string method = "GET";
    std::string url;  // http or https only
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Limit on the whole exchange, from connecting to the last byte of the body.
    std::chrono::milliseconds timeout{30'000};
    // Redirects are answered as they are unless asked for; then at most 10 are followed.
    bool follow_redirects = false;
};

struct ClientResponse {
    unsigned status = 0;
    // Of the final response, in arrival order, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    // Decoded when the server compressed it.
    std::string body;

    // The first header of that name (any case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Any HTTP status is a response; failing to get one (address, connection, TLS, time limit) is an
// Error carrying curl's message.
Result<ClientResponse> fetch_blocking(const ClientRequest& request);
// The same on the blocking pool, resuming on the caller's executor.
Task<Result<ClientResponse>> fetch(ClientRequest request);

}  // namespace nubo::core::http
