#pragma once
// The HTTP/1.1 server: accepts connections on one listening socket and answers each request on a
// connection in turn (keep-alive; pipelined requests wait for the answer before them), every
// connection a task on the shared runtime. Clients that stall or pile up connections are cut off
// by the deadlines and the cap of ServerOptions.
//
//   auto server = Server::bind(rt.executor(), endpoint, std::move(router), options);
//   if (!server) return fail(server.error());        // address taken, router mis-assembled
//   core::spawn(rt.executor(), server->serve(), "http server");
#include "core/error.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace nubo::core::http {

struct ServerOptions {
    // The whole head of a request must arrive within this time of its first byte (of the
    // connection's opening, for its first request).
    std::chrono::milliseconds header_timeout{30'000};
    // A request body may pause this long between bytes, and so may a client that does not read
    // its answer.
    std::chrono::milliseconds body_timeout{30'000};
    // How long a kept-alive connection may wait for its next request. Event streams and
    // WebSockets keep their own rules.
    std::chrono::milliseconds idle_timeout{75'000};
    // Open connections at most, streams included; 0 takes default_max_connections() of the
    // open-file limit in force. At the cap the connections that have waited longest for a request
    // are closed to make room; while none waits, new connections wait to be accepted.
    std::uint32_t max_connections = 0;
};

// A cap that leaves room under the open-file limit for the database, files and child processes.
std::uint32_t default_max_connections(std::uint64_t open_files_limit);

class Server {
public:
    // Finishes the router and starts listening on `at` (IPv4 or IPv6; port 0 picks a free one).
    // Fails with the router's assembly faults, or with the system's reason when the address
    // cannot be bound.
    static Result<Server> bind(Executor ex, const boost::asio::ip::tcp::endpoint& at, Router router,
                               ServerOptions options = {});

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    // The address actually bound.
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // Accepts connections until stop(). Connections already open go on until they end.
    Task<void> serve();
    // Stops accepting; safe from any thread.
    void stop();
    // Graceful stop: no new connections, connections waiting for a request closed, the requests
    // in progress answered (their connections then close); ends once no connection is open.
    Task<void> shutdown();

    const Router& router() const;
    const ServerOptions& options() const;

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace nubo::core::http
