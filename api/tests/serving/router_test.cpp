// The assembled router of nubo-api on a real connection: the framework's refusals, the limits
// and request decoding of each group, the person-facing group closed to callers without
// credentials, CORS from the local policy, and which requests the metrics layer counts.
#include "api/src/serving/router.hpp"

#include "api/src/state.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/http/codec.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

using namespace nubo;
using nubo::testing::http::Client;
using nubo::testing::http::HeaderList;
using nubo::testing::http::Reply;
using nubo::testing::http::TestServer;

namespace {

constexpr const char* kUuid = "0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a";
const HeaderList kJson{{"content-type", "application/json"}};

// An event batch (an empty one, padded) whose text is exactly `size` bytes.
std::string json_of_size(std::size_t size) {
    std::string out = "{\"events\":[],\"a\":\"";
    out.append(size - out.size() - 2, 'x');
    out += "\"}";
    return out;
}

std::set<std::string> split(std::string_view list) {
    std::set<std::string> out;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        out.emplace(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// "/api/world/agents/{id}/messages" -> "/api/world/agents/<uuid>/messages".
std::string concrete(std::string path) {
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{'))
        path.replace(open, path.find('}', open) - open + 1, kUuid);
    return path;
}

class Router : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        state_ = new api::StatePtr(nubo::testing::make_state(nubo::testing::open_pool(nubo::testing::fresh_database())));
        server_ = new TestServer(serving::build_router(*state_));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete state_;
    }

    // One request on a connection of its own: a refused body closes the connection.
    static Reply send(std::string_view method, std::string_view target, const HeaderList& headers = {},
                      std::string_view body = {}) {
        Client client(server_->endpoint());
        return client.send(method, target, headers, body);
    }

    static api::StatePtr* state_;
    static TestServer* server_;
};
api::StatePtr* Router::state_ = nullptr;
TestServer* Router::server_ = nullptr;

}  // namespace

TEST_F(Router, FrameworkRefusals) {
    auto put = send("PUT", "/mcp");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(split(put.header("allow").value_or("")), (std::set<std::string>{"GET", "HEAD", "POST", "DELETE"}));

    for (const char* path : {"/api/nothing", "/api", "/nothing", "/health/"}) {
        auto r = send("GET", path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
    }
    // Paths under /api that are public are not behind the person-facing group's refusal.
    EXPECT_EQ(send("GET", "/api/page-kit.css").status, 501);
    EXPECT_EQ(send("GET", std::string("/api/pages/") + kUuid).status, 501);
}

TEST_F(Router, BodyLimitsAndRequestDecoding) {
    const std::string events = std::string("/api/runner/leases/") + kUuid + "/events";
    const std::string over_2mib = json_of_size(2'097'153);
    const std::string feed_body(300 * 1024, 'x');
    // gzip that inflates to 1.5 MiB: past /mcp's 1 MiB once decoded, inside the runner's 2 MiB.
    const std::string inflates = core::http::gzip_compress(json_of_size(1'572'864));
    HeaderList gzip_json = kJson;
    gzip_json.emplace_back("content-encoding", "gzip");
    HeaderList br_json = kJson;
    br_json.emplace_back("content-encoding", "br");
    HeaderList compress_json = kJson;
    compress_json.emplace_back("content-encoding", "compress");

    struct Case {
        const char* what;
        std::string target;
        const HeaderList& headers;
        const std::string body;
        int status;
        const char* accepted = "gzip,identity";
    };
    // A runner body that passes the layers reaches the route, which then asks for the credential.
    const Case cases[] = {
        {"2 MiB + 1 to a runner route", events, kJson, over_2mib, 413},
        {"exactly 2 MiB to a runner route", events, kJson, json_of_size(2'097'152), 401},
        {"brotli to a runner route", events, br_json, core::http::brotli_compress(R"({"events":[]})"), 401},
        {"compress to a runner route", events, compress_json, "{}", 415, "gzip,deflate,br,zstd,identity"},
        {"gzip to a runner route", events, gzip_json, core::http::gzip_compress(R"({"events":[]})"), 401},
        {"1.5 MiB inflated on a runner route", events, gzip_json, inflates, 401},
        {"1.5 MiB inflated on /mcp", "/mcp", gzip_json, inflates, 413},
        {"300 KiB to a feed webhook", "/webhooks/feeds/x", {}, feed_body, 413},
        {"300 KiB to /mcp", "/mcp", {}, feed_body, 501},
        {"brotli to /mcp", "/mcp", br_json, "{}", 415},
        // The public group does not decode: the body reaches its reader as sent.
        {"brotli to a feed webhook", "/webhooks/feeds/x", br_json, "{}", 501},
    };
    for (const auto& c : cases) {
        auto r = send("POST", c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == 415) {
            EXPECT_EQ(r.header("accept-encoding"), c.accepted) << c.what;
        }
    }
}

TEST_F(Router, PersonFacingRoutesRefuseCallersWithoutCredentials) {
    std::size_t person = 0;
    for (const auto& route : serving::build_router(*state_).routes()) {
        if (route.group != "person") continue;
        ++person;
        ASSERT_TRUE(route.path.starts_with("/api/")) << route.path;
        auto method = std::string(core::http::method_name(route.method));
        auto r = send(method, concrete(route.path), kJson, "{}");
        EXPECT_EQ(r.status, 401) << method << " " << route.path;
        EXPECT_EQ(r.body, "") << method << " " << route.path;
    }
    EXPECT_GT(person, 0u);
    // A method the path does not offer, HEAD, and a body past every limit: still 401.
    EXPECT_EQ(send("PUT", "/api/world/agents").status, 401);
    EXPECT_EQ(send("HEAD", "/api/world/agents").status, 401);
    EXPECT_EQ(send("POST", "/api/world/uploads", kJson, std::string(11 * 1024 * 1024, 'x')).status, 401);
}

TEST_F(Router, CorsFollowsTheLocalPolicy) {
    struct Case {
        const char* method;
        const char* target;
        const char* origin;
        bool preflight;
        int status;
        bool allowed;
    };
    const Case cases[] = {
        {"OPTIONS", "/api/world/agents", "http://localhost:3000", true, 200, true},
        {"OPTIONS", "/api/world/agents", "https://evil.example", true, 200, false},
        {"OPTIONS", "/api/world/agents", "http://localhost:3000/", true, 200, false},
        {"OPTIONS", "/nothing", "http://127.0.0.1:8081", true, 200, true},
        {"OPTIONS", "/health", "http://localhost:3000\xc3\xa9", true, 200, false},
        {"GET", "/health", "http://localhost:3000", false, 200, true},
        {"GET", "/health", "https://evil.example", false, 200, false},
        {"GET", "/api/world/agents", "http://localhost:3000", false, 401, true},
        {"GET", "/api/nothing", "http://localhost:3000", false, 404, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " from " + c.origin);
        HeaderList headers{{"origin", c.origin}};
        if (c.preflight) headers.emplace_back("access-control-request-method", "POST");
        auto r = send(c.method, c.target, headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("access-control-allow-origin"),
                  c.allowed ? std::optional<std::string>(c.origin) : std::nullopt);
        EXPECT_FALSE(r.header("access-control-allow-credentials"));
        if (c.preflight) {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
            EXPECT_EQ(r.header("access-control-allow-headers"), "content-type,authorization,x-nubo-app-session");
        }
    }
}

TEST_F(Router, MetricsCountOnlyMatchedRoutes) {
    static auto* idle_io = new boost::asio::io_context;  // never runs: nothing is pushed
    ::setenv("WORLD_METRICS_URL", "http://127.0.0.1:9", 1);
    telemetry::start("api-test", *idle_io);
    ASSERT_TRUE(telemetry::metrics_on());
    auto value = [](const std::string& text, const std::string& series) {
        auto at = text.find("\n" + series + " ");
        return at == std::string::npos ? 0.0 : std::stod(text.substr(at + series.size() + 2));
    };
    const std::string health = R"(http_requests_total{route="/health",method="GET",status="2xx"})";
    const std::string agents = R"(http_requests_total{route="/api/world/agents",method="GET",status="4xx"})";
    const std::string feeds = R"(http_requests_total{route="/webhooks/feeds/{token}",method="POST",status="4xx"})";
    auto before = "\n" + telemetry::render();

    send("GET", "/health");
    send("GET", "/health");
    send("GET", "/api/nothing");
    send("PUT", "/mcp");
    send("OPTIONS", "/health", {{"origin", "http://localhost:3000"}, {"access-control-request-method", "GET"}});
    send("GET", "/api/world/agents");
    send("POST", "/webhooks/feeds/abc", {}, std::string(300 * 1024, 'x'));

    auto after = "\n" + telemetry::render();
    EXPECT_EQ(value(after, health) - value(before, health), 2);
    // Outside authentication and the body limits, labelled by template.
    EXPECT_EQ(value(after, agents) - value(before, agents), 1);
    EXPECT_EQ(value(after, feeds) - value(before, feeds), 1);
    // Unknown paths, 405s and preflights are not counted.
    EXPECT_EQ(after.find(R"(route="/mcp",method="PUT")"), std::string::npos);
    EXPECT_EQ(after.find("/api/nothing"), std::string::npos);
    EXPECT_EQ(after.find(R"(method="OPTIONS")"), std::string::npos);
}

TEST(AppState, DroppingTheLastPointerClosesTheChannels) {
    auto state = nubo::testing::make_state(nubo::testing::open_pool(nubo::testing::fresh_database()));
    auto wakes = state->events.subscribe();
    auto signals = state->signals.subscribe();
    auto router = std::make_optional(serving::build_router(state));
    state.reset();
    EXPECT_FALSE(wakes.try_recv()) << "the routes and layers still hold the state";
    router.reset();
    auto wake = wakes.try_recv();
    ASSERT_TRUE(wake);
    EXPECT_TRUE(std::holds_alternative<core::Closed>(*wake));
    auto signal = signals.try_recv();
    ASSERT_TRUE(signal);
    EXPECT_TRUE(std::holds_alternative<core::Closed>(*signal));
}
