#pragma once
// One HTTP response: status, headers and a body that is either held whole, produced over time
// (event streams), or handed over to a WebSocket session after the upgrade.
#include "core/http/headers.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nubo::core::http {

class WebSocket;

// Sends the pieces of a streamed body; every piece leaves at once.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    // False once the client has gone away; the producer should then return.
    virtual Task<bool> write(std::string_view data) = 0;
};

// A body produced over time. The server awaits run() on a strand of its own, never compresses
// it, and cancels it when the client goes away.
class StreamBody {
public:
    virtual ~StreamBody() = default;
    virtual Task<void> run(BodyWriter& out) = 0;
};

class Response {
public:
    int status = 200;
    Headers headers;
    std::string body;
    // Set for a streamed body: `body` is then unused and the answer is sent chunked.
    std::unique_ptr<StreamBody> stream;
    // Set for an accepted WebSocket upgrade (status 101): run once the handshake is done.
    std::function<Task<void>(WebSocket)> websocket;

    Response() = default;
    explicit Response(int status_code) : status(status_code) {}

    // A status without body.
    static Response empty(int status);
    // Plain text, UTF-8.
    static Response text(std::string body, int status = 200);
    // JSON written compactly.
    static Response json(const nlohmann::json& value, int status = 200);
    // JSON that is already serialised.
    static Response json_text(std::string serialized, int status = 200);
    static Response bytes(std::string body, std::string_view content_type, int status = 200);

    // Sets (replaces) a header and returns the response, for chaining.
    Response& with_header(std::string_view name, std::string_view value) & {
        headers.set(name, value);
        return *this;
    }
    Response&& with_header(std::string_view name, std::string_view value) && {
        headers.set(name, value);
        return std::move(*this);
    }
};

// "OK", "Not Found", ...; empty for codes without a standard phrase.
std::string_view reason_phrase(int status);

}  // namespace nubo::core::http
