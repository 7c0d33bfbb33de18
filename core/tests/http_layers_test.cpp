// The framework's layers on a real connection: CORS (preflights, origin check), response
// compression (which encoding, which answers), and request decompression with its limits.
#include "core/http/codec.hpp"
#include "core/http/json.hpp"
#include "core/http/layers.hpp"
#include "core/http/sse.hpp"
#include "core/tests/http_test_support.hpp"

#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <random>

using namespace nubo::core::http;
using nubo::core::Task;
using nubo::testing::http::Client;
using nubo::testing::http::HeaderList;
using nubo::testing::http::TestServer;

namespace {

constexpr const char* kMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr const char* kHeaders = "content-type,authorization,x-nubo-app-session";
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

Task<Response> things() { co_return Response::json(nlohmann::json{{"things", 1}}); }

Router cors_router() {
    Router r("public");
    r.get<things>("/things");
    r.outer_layer(cors({.allow_origin = [](std::string_view origin,
                                           const Request&) { return origin.starts_with("http://ok.test"); },
                        .allow_methods = kMethods,
                        .allow_headers = kHeaders}));
    return r;
}

TEST(HttpLayers, CorsAnswersPreflightsAndEchoesOnlyAllowedOrigins) {
    TestServer server(cors_router());
    Client client(server.endpoint());
    const HeaderList preflight_ok{{"origin", "http://ok.test"}, {"access-control-request-method", "POST"}};
    struct Case {
        const char* method;
        const char* target;
        HeaderList headers;
        int status;
        const char* allow_origin;  // nullptr: none
        bool preflight;
    };
    const Case cases[] = {
        {"OPTIONS", "/things", preflight_ok, 200, "http://ok.test", true},
        // Never reaches routing: no 404 for a preflight.
        {"OPTIONS", "/nowhere", preflight_ok, 200, "http://ok.test", true},
        {"OPTIONS", "/things", {{"origin", "http://evil.test"}, {"access-control-request-method", "GET"}}, 200,
         nullptr, true},
        // A byte outside visible ASCII refuses the origin before the check is asked.
        {"OPTIONS", "/things", {{"origin", "http://ok.test\xc3\xa9"}, {"access-control-request-method", "GET"}}, 200,
         nullptr, true},
        {"GET", "/things", {{"origin", "http://ok.test"}}, 200, "http://ok.test", false},
        {"GET", "/things", {{"origin", "http://evil.test"}}, 200, nullptr, false},
        {"GET", "/things", {}, 200, nullptr, false},
        {"GET", "/nowhere", {{"origin", "http://ok.test"}}, 404, "http://ok.test", false},
        // OPTIONS without the request-method header is no preflight.
        {"OPTIONS", "/things", {{"origin", "http://ok.test"}}, 405, "http://ok.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto r = client.send(c.method, c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("access-control-allow-origin"),
                  c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
        EXPECT_FALSE(r.header("access-control-allow-credentials"));
        EXPECT_EQ(r.all("vary"), std::vector<std::string>{kVary});
        if (c.preflight) {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.header("access-control-allow-methods"), kMethods);
            EXPECT_EQ(r.header("access-control-allow-headers"), kHeaders);
        } else {
            EXPECT_FALSE(r.header("access-control-allow-methods"));
        }
    }
}

std::string big_text() {
    std::string out;
    for (int i = 0; i < 200; ++i) out += "{\"id\":" + std::to_string(i) + ",\"name\":\"agent\"},";
    return out;
}

Task<Response> big_json() { co_return Response::json_text("[" + big_text() + "0]"); }
Task<Response> small_json() { co_return Response::json_text(R"({"ok":true,"n":12})"); }
Task<Response> png() { co_return Response::bytes(big_text(), "image/png"); }
Task<Response> svg() { co_return Response::bytes(big_text(), "image/svg+xml"); }
Task<Response> grpc() { co_return Response::bytes(big_text(), "application/grpc"); }
Task<Response> stream() {
    co_return event_stream(
        [](SseStream& out) -> Task<void> { co_await out.send(SseEvent("tick", big_text())); }, std::nullopt);
}

Router compression_router() {
    Router r("person");
    r.get<big_json>("/big");
    r.get<small_json>("/small");
    r.get<png>("/png");
    r.get<svg>("/svg");
    r.get<grpc>("/grpc");
    r.get<stream>("/stream");
    r.layer(compress_responses());
    return r;
}

TEST(HttpLayers, CompressionFollowsAcceptEncodingAndSkipsWhatItShould) {
    TestServer server(compression_router());
    Client client(server.endpoint());
    struct Case {
        const char* target;
        const char* accept;  // nullptr: no header
        const char* encoding;  // nullptr: sent as it is
    };
    const Case cases[] = {
        {"/big", "br", "br"},
        {"/big", "gzip", "gzip"},
        {"/big", "gzip;q=1.0, br;q=0.5", "gzip"},
        {"/big", "gzip, deflate, br", "br"},
        {"/big", "deflate", nullptr},
        {"/big", "br;q=0, gzip;q=0", nullptr},
        {"/big", nullptr, nullptr},
        {"/small", "gzip, br", nullptr},
        {"/png", "gzip, br", nullptr},
        {"/svg", "gzip", "gzip"},
        {"/grpc", "gzip", nullptr},
        {"/stream", "gzip, br", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.accept ? c.accept : "-"));
        HeaderList headers;
        if (c.accept) headers.emplace_back("accept-encoding", c.accept);
        auto r = client.send("GET", c.target, headers);
        ASSERT_EQ(r.status, 200);
        auto encoding = r.header("content-encoding");
        EXPECT_EQ(encoding, c.encoding ? std::optional<std::string>(c.encoding) : std::nullopt);
        std::string body = r.body;
        if (encoding == "gzip") body = gzip_decompress(r.body, 1 << 20).value_or("corrupt");
        if (encoding == "br") body = brotli_decompress(r.body, 1 << 20).value_or("corrupt");
        if (std::string(c.target) == "/big") {
            EXPECT_EQ(body, "[" + big_text() + "0]");
        }
        if (std::string(c.target) == "/stream") {
            EXPECT_EQ(r.header("content-type"), "text/event-stream");
            EXPECT_NE(body.find("event: tick\n"), std::string::npos);
        }
    }
}

Task<Response> events(Json<nlohmann::json> body) { co_return Response::text(body->dump()); }
Task<Response> raw_size(Bytes body) { co_return Response::text(std::to_string(body.data.size())); }

Router decompression_router() {
    Router runner("runner");
    runner.post<events>("/events");
    runner.post<raw_size>("/small").body_limit(1000);
    runner.decompress_requests();

    Router every("every");
    every.post<events>("/events");
    every.post<raw_size>("/small").body_limit(1000);
    every.decompress_requests(Decoding::all());

    Router person("person");
    person.post<events>("/events");

    Router app("public");
    app.nest("/runner", std::move(runner));
    app.nest("/every", std::move(every));
    app.nest("/person", std::move(person));
    return app;
}

std::string zstd_compress(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// zlib's own stream, which HTTP calls "deflate".
std::string zlib_compress(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// Bytes that do not compress: their gzip form is larger than they are.
std::string noise(std::size_t size) {
    std::mt19937 gen(7);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

TEST(HttpLayers, RequestDecompressionDecodesItsCodingsWithinTheLimit) {
    TestServer server(decompression_router());
    const std::string json = R"({"name":"a"})";
    struct Case {
        const char* target;
        const char* encoding;  // nullptr: no header
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"/runner/events", "gzip", gzip_compress(json), 200, json},
        {"/runner/events", "identity", json, 200, json},
        {"/runner/events", nullptr, json, 200, json},
        {"/runner/events", "gzip", "not gzip at all", 400, ""},
        {"/runner/events", "br", brotli_compress(json), 415, ""},
        // Groups that do not decode leave the body as it came.
        {"/person/events", "gzip", gzip_compress(json), 400, ""},
        // The limit counts decoded bytes...
        {"/runner/small", "gzip", gzip_compress(std::string(1000, 'a')), 200, "1000"},
        {"/runner/small", "gzip", gzip_compress(std::string(1001, 'a')), 413, ""},
        // ...so a body within it is read even when its gzip form is larger.
        {"/runner/small", "gzip", gzip_compress(noise(990)), 200, "990"},
        // A group may take every coding a runner sends, each held to the limit once decoded.
        {"/every/events", "deflate", zlib_compress(json), 200, json},
        {"/every/events", "BR", brotli_compress(json), 200, json},
        {"/every/small", "zstd", zstd_compress(json) + zstd_compress(json), 200, std::to_string(2 * json.size())},
        {"/every/events", "zstd", zstd_compress(json).substr(0, 8), 400, ""},
        {"/every/events", "deflate", gzip_compress(json), 400, ""},
        {"/every/small", "zstd", zstd_compress(std::string(1001, 'a')), 413, ""},
        {"/every/small", "br", brotli_compress(std::string(1001, 'a')), 413, ""},
        {"/every/small", "deflate", zlib_compress(std::string(1000, 'a')), 200, "1000"},
        {"/every/events", "compress", json, 415, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.encoding ? c.encoding : "-") + " " +
                     std::to_string(c.body.size()));
        Client client(server.endpoint());
        HeaderList headers{{"content-type", "application/json"}};
        if (c.encoding) headers.emplace_back("content-encoding", c.encoding);
        auto r = client.send("POST", c.target, headers, c.body);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.answer);
        }
        if (c.status == 415) {
            EXPECT_EQ(r.header("accept-encoding"), std::string_view(c.target).starts_with("/every")
                                                       ? "gzip,deflate,br,zstd,identity"
                                                       : "gzip,identity");
        }
    }
}

}  // namespace
