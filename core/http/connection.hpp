#pragma once
// Internal to core/http: the pieces of a connection that the server hands to other files.
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace nubo::core::http::detail {

// Completes the WebSocket handshake for `req` on `socket` and runs the response's session until
// it returns. The connection is the session's from here on.
Task<void> run_websocket(boost::asio::ip::tcp::socket socket, const Request& req, Response& res);

}  // namespace nubo::core::http::detail
