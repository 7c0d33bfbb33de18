#pragma once
// Outgoing HTTP requests to addresses from the program's own settings (metrics store, log store,
// keep-alive, the runner's server). libcurl does the work on the blocking pool. Addresses that
// people or agents give need the public-only resolver, which this client does not have.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
    // Sent as given and never written anywhere else: no log, no error text, no debug output.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Limit on the whole exchange, from connecting to the last byte of the body; zero for none
    // (long-lived streams, which bound their silences instead).
    std::chrono::milliseconds timeout{30'000};
    // Limit on making the connection (TLS included); zero leaves libcurl's own.
    std::chrono::milliseconds connect_timeout{0};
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

// How a streamed answer ended, when it ended without a transport failure.
enum class StreamEnd {
    finished,  // the server ended the body (or answered outside 2xx)
    silent,    // nothing arrived for the silence limit
    stopped,   // the caller's stop flag was raised
};

struct StreamOutcome {
    // Status and headers; the body only for answers outside 2xx (a 2xx body went to the sink).
    ClientResponse head;
    StreamEnd end = StreamEnd::finished;
};

// Gets every piece of a 2xx body as it arrives.
using ChunkSink = std::function<void(std::string_view chunk)>;

// Any HTTP status is a response; failing to get one (address, connection, TLS, time limit) is an
// Error carrying curl's message.
Result<ClientResponse> fetch_blocking(const ClientRequest& request);
// The request's failure was that no connection could be made (nothing listened there).
bool connect_failed(const Error& error);
// The same on the blocking pool, resuming on the caller's executor.
Task<Result<ClientResponse>> fetch(ClientRequest request);

// What a Client may connect to. The default reaches whatever its address names, through the
// environment's proxy when one is set.
struct ClientOptions {
    // False: no proxy at all, whatever the environment says.
    bool use_proxy = true;
    // Asked for every address a connection is about to be made to (its text, "203.0.113.7" or
    // "2001:db8::1"), after name resolution: the connection is made to exactly the address that
    // passed, so a name cannot resolve one way when checked and another when used.
    std::function<bool(std::string_view address)> address_allowed;
    // When set, the limit on every whole request, whatever the request asks.
    std::chrono::milliseconds max_time{0};
    // The error of a request whose every address was refused.
    std::string refused_text = "the address is not allowed";
};

// Requests that reuse their connections: a Client keeps the connections of finished requests
// open for the next ones. Copies share that pool; a Client is safe to use from any thread.
class Client {
public:
    Client();
    explicit Client(ClientOptions options);

    Result<ClientResponse> fetch_blocking(const ClientRequest& request) const;
    Task<Result<ClientResponse>> fetch(ClientRequest request) const;

    // A request whose answer is read as it arrives: each piece of a 2xx body goes to `sink` on
    // the calling thread. The exchange ends when the body does, when no byte has arrived for
    // `silence` (the wait for the answer's head included), or when `stop` turns true (looked at
    // about once a second). Blocks: run it on the blocking pool.
    Result<StreamOutcome> stream_blocking(const ClientRequest& request, const ChunkSink& sink,
                                          std::chrono::milliseconds silence,
                                          const std::atomic<bool>* stop = nullptr) const;

    struct Pool;

private:
    std::shared_ptr<Pool> pool_;
};

}  // namespace nubo::core::http
