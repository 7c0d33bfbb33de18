#pragma once
// Internal to core/http: what the router and the server set on a request while routing it.
#include "core/http/request.hpp"

namespace nubo::core::http::detail {

struct RequestAccess {
    static bool routed(const Request& r) { return r.routed_; }
    static const void* endpoint(const Request& r) { return r.endpoint_; }
    static const RouteMeta* route(const Request& r) { return r.route_; }
    static void set_route(Request& r, const RouteMeta* route, const void* endpoint) {
        r.routed_ = true;
        r.route_ = route;
        r.endpoint_ = endpoint;
    }
    static void clear_params(Request& r) { r.param_count_ = 0; }
    static bool push_param(Request& r, std::string_view value) {
        if (r.param_count_ >= kMaxPathParams) return false;
        auto at = static_cast<std::uint32_t>(value.data() - r.target_.data());
        r.params_[r.param_count_++] = {at, static_cast<std::uint32_t>(value.size())};
        return true;
    }
    static void pop_param(Request& r) { --r.param_count_; }
    static std::string& target(Request& r) { return r.target_; }
    static std::string& method_text(Request& r) { return r.method_text_; }
};

}  // namespace nubo::core::http::detail
