// The browser's side of a terminal session, admitted by its one-time ticket; public, full path.
#include "api/src/routes/terminal_socket.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::terminal_socket {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Query<QueryParams>, WebSocketUpgrade>>("/api/terminal/socket", state);
}

}  // namespace nubo::routes::terminal_socket
