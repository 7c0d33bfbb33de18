#pragma once
// A real server on 127.0.0.1 (port 0) on a small runtime of its own, and a blocking client that
// writes requests as raw bytes and reads answers with Beast's parser.
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/runtime.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nubo::testing::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class TestServer {
public:
    explicit TestServer(core::http::Router router, core::http::ServerOptions options = {}) : runtime_(2) {
        auto server = core::http::Server::bind(runtime_.executor(), {asio::ip::make_address("127.0.0.1"), 0},
                                               std::move(router), options);
        if (!server) throw std::runtime_error(server.error().what());
        server_.emplace(std::move(*server));
        core::spawn(runtime_.executor(), server_->serve(), "test server");
        thread_ = std::thread([this] { runtime_.run(); });
    }
    ~TestServer() {
        server_->stop();
        runtime_.stop();
        thread_.join();
    }
    tcp::endpoint endpoint() const { return server_->local_endpoint(); }

private:
    core::Runtime runtime_;
    std::optional<core::http::Server> server_;
    std::thread thread_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0;
    HeaderList headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::nullopt;
    }
    std::vector<std::string> all(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : headers)
            if (k == name) out.push_back(v);
        return out;
    }
};

// One connection, kept across requests.
class Client {
public:
    explicit Client(const tcp::endpoint& at) : socket_(io_) { socket_.connect(at); }

    // A request as raw bytes: the given headers and nothing else besides `host` and, when there
    // is a body, `content-length`.
    static std::string format(std::string_view method, std::string_view target, const HeaderList& headers = {},
                              std::string_view body = {}) {
        std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: test\r\n";
        for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
        if (!body.empty()) out += "content-length: " + std::to_string(body.size()) + "\r\n";
        out += "\r\n";
        out += body;
        return out;
    }

    Reply send(std::string_view method, std::string_view target, const HeaderList& headers = {},
               std::string_view body = {}) {
        write_raw(format(method, target, headers, body));
        return read(method == "HEAD");
    }

    void write_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

    Reply read(bool head = false) {
        beast::http::response_parser<beast::http::string_body> parser;
        parser.body_limit(boost::none);
        parser.skip(head);
        beast::http::read(socket_, buffer_, parser);
        auto& msg = parser.get();
        Reply r;
        r.status = static_cast<int>(msg.result_int());
        for (const auto& f : msg) {
            std::string name(f.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers.emplace_back(std::move(name), std::string(f.value()));
        }
        r.body = std::move(msg.body());
        return r;
    }

    // Raw bytes (what is buffered first) until `text` shows up or the connection ends.
    std::string read_until(std::string_view text) {
        std::string seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        char chunk[4096];
        while (seen.find(text) == std::string::npos) {
            boost::system::error_code ec;
            auto n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec) break;
            seen.append(chunk, n);
        }
        return seen;
    }

    // True when the server has closed the connection (the next read meets its end).
    bool closed_by_server() {
        boost::system::error_code ec;
        char c;
        if (buffer_.size() > 0) return false;
        socket_.read_some(asio::buffer(&c, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    tcp::socket& socket() { return socket_; }
    beast::flat_buffer& buffer() { return buffer_; }

private:
    asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

}  // namespace nubo::testing::http
