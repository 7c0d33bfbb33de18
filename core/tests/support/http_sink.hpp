#pragma once
// A one-thread HTTP server on 127.0.0.1 that answers each request with a handler and keeps what
// it received: the far end for tests of outgoing requests.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nubo::testing {

class HttpSink {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    // Gets the request and how many came before it.
    using Handler = std::function<Response(const Request&, std::size_t)>;

    explicit HttpSink(Handler handler)
        : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(io_, serve(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HttpSink() {
        io_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::string url(std::string_view path) const { return base() + std::string(path); }
    std::vector<Request> received() {
        std::lock_guard g(mutex_);
        return received_;
    }

    static Response answer(unsigned status, std::string body = {}) {
        Response res{static_cast<boost::beast::http::status>(status), 11};
        res.body() = std::move(body);
        return res;
    }

private:
    boost::asio::awaitable<void> serve() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
        boost::beast::flat_buffer buffer;
        Request req;
        co_await boost::beast::http::async_read(socket, buffer, req, boost::asio::use_awaitable);
        std::size_t before;
        {
            std::lock_guard g(mutex_);
            before = received_.size();
            received_.push_back(req);
        }
        auto res = handler_(req, before);
        res.prepare_payload();
        co_await boost::beast::http::async_write(socket, res, boost::asio::use_awaitable);
    }

    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;  // guards received_
    std::vector<Request> received_;
};

}  // namespace nubo::testing
