#pragma once
// The HTTP/1.1 server: accepts connections on one listening socket and answers each request on a
// connection in turn (keep-alive; pipelined requests wait for the answer before them), every
// connection a task on the shared runtime.
//
//   auto server = Server::bind(rt.executor(), endpoint, std::move(router));
//   if (!server) return fail(server.error());        // address taken, router mis-assembled
//   core::spawn(rt.executor(), server->serve(), "http server");
#include "core/error.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace nubo::core::http {

class Server {
public:
    // Finishes the router and starts listening on `at` (IPv4 or IPv6; port 0 picks a free one).
    // Fails with the router's assembly faults, or with the system's reason when the address
    // cannot be bound.
    static Result<Server> bind(Executor ex, const boost::asio::ip::tcp::endpoint& at, Router router);

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    // The address actually bound.
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // Accepts connections until stop(). Connections already open go on until they end.
    Task<void> serve();
    // Stops accepting; safe from any thread.
    void stop();

    const Router& router() const;

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace nubo::core::http
