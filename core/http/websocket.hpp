#pragma once
// WebSocket upgrades. A handler takes a WebSocketUpgrade (which refuses a request that is not an
// upgrade with 400 before the handler runs) and answers with accept(session); once the handshake
// is done the session runs with the connection to itself.
//
//   Task<Response> socket(State st, Query<Ticket> q, WebSocketUpgrade up) {
//       if (!valid(*q)) co_return json_error(...);          // a plain answer before the upgrade
//       co_return up.accept([st](WebSocket ws) -> Task<void> {
//           while (auto m = co_await ws.receive()) { if (!*m) break; ... co_await ws.send_text(...); }
//       });
//   }
//
// The session runs on a strand of its own (WebSocket::executor()). Reading and writing may go on
// at the same time from two tasks, as long as both run on that executor (co_spawn there, or
// combine them in the session); at most one receive and one send may be pending at once.
#include "core/error.hpp"
#include "core/http/extract.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::http {

class WebSocket {
public:
    struct Message {
        std::string data;
        bool binary = false;
    };
    struct Impl;

    explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    Executor executor() const;
    // The next whole message; none once the peer has closed the connection.
    Task<Result<std::optional<Message>>> receive();
    Task<Result<void>> send_text(std::string_view text);
    Task<Result<void>> send_binary(std::string_view data);
    // Sends a close frame (1000 is a normal close).
    Task<Result<void>> close(std::uint16_t code = 1000, std::string_view reason = {});

private:
    std::shared_ptr<Impl> impl_;
};

using WebSocketSession = std::function<Task<void>(WebSocket)>;

class WebSocketUpgrade {
public:
    // The 101 answer; headers added to it go out with the handshake.
    Response accept(WebSocketSession session) const;
};

// A GET with `connection: upgrade`, `upgrade: websocket`, `sec-websocket-version: 13` and a
// `sec-websocket-key`; anything else is refused with 400.
template <>
struct Extract<WebSocketUpgrade> {
    static std::expected<WebSocketUpgrade, Response> from(Request& req);
};

}  // namespace nubo::core::http
