// The baseline of the HTTP load benchmark: the /health handler of nubo-api on a router with no
// layers at all, served by the same server on the same runtime, so that bench/http_load.sh can
// set the cost of the layer stack apart from that of the framework.
//   nubo-bench-bare-router PORT
#include "api/src/serving/health.hpp"
#include "core/http/server.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    unsigned short port = 0;
    if (argc != 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port).ec != std::errc()) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    nubo::core::Runtime runtime;
    nubo::core::http::Router router("bare");
    router.get<nubo::serving::health::live>("/health");
    auto server = nubo::core::http::Server::bind(runtime.executor(),
                                                 {boost::asio::ip::make_address("127.0.0.1"), port}, std::move(router));
    if (!server) {
        std::fprintf(stderr, "Error: %s\n", server.error().what().c_str());
        return 1;
    }
    nubo::core::spawn(runtime.executor(), server->serve(), "bench server");
    runtime.run();
    return 0;
}
