// Request targets from the network through the router: path matching against static and
// parameter segments, path parameters decoded and read, and the query string parsed. The first
// byte picks the method; the rest is the target.
#include "core/http/extract.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/http/router.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

namespace http = nubo::core::http;

nubo::core::Task<http::Response> ok() { co_return http::Response(); }

const http::Router& router() {
    static const http::Router r = [] {
        http::Router api("fuzz");
        api.get("/health", ok);
        api.get("/api/agents", ok);
        api.post("/api/agents", ok);
        api.get("/api/agents/{id}", ok);
        api.del("/api/agents/{id}", ok);
        api.get("/api/agents/{id}/runs/{run}", ok);
        api.get("/api/agents/mine", ok);
        api.put("/api/files/{name}/versions/{version}", ok);
        http::Router outer;
        outer.nest("/v1", std::move(api));
        if (!outer.finish()) std::abort();
        return outer;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr http::Method methods[] = {http::Method::get, http::Method::post, http::Method::put,
                                               http::Method::delete_, http::Method::head, http::Method::other};
    http::Request req;
    req.set_method(methods[data[0] % std::size(methods)]);
    req.set_target(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    router().match(req);
    for (std::size_t i = 0; i < req.path_param_count(); ++i) {
        auto raw = req.path_param_raw(i);
        (void)http::parse_path_value<std::string>(raw);
        (void)http::parse_path_value<nubo::Uuid>(raw);
        (void)http::parse_path_value<std::int64_t>(raw);
    }
    if (auto query = http::QueryParams::parse(req.query())) {
        (void)query->get_all("q");
        (void)query->get_as<std::uint32_t>("limit");
        (void)query->get_as<bool>("all");
        (void)query->get_as<double>("score");
    }
    return 0;
}
