#include "core/http/request.hpp"

#include "core/http/detail.hpp"

namespace nubo::core::http {

namespace {
constexpr std::string_view kMethodNames[] = {"GET",     "HEAD",  "POST",    "PUT", "PATCH",
                                              "DELETE",  "OPTIONS", "TRACE", "CONNECT"};
}

std::string_view method_name(Method m) {
    auto i = static_cast<std::size_t>(m);
    return i < std::size(kMethodNames) ? kMethodNames[i] : std::string_view{};
}

Method method_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kMethodNames); ++i)
        if (kMethodNames[i] == name) return static_cast<Method>(i);
    return Method::other;
}

void Request::set_method(Method m) {
    method_ = m;
    method_text_.clear();
}

void Request::set_method(std::string_view text) {
    method_ = method_from_name(text);
    if (method_ == Method::other) method_text_.assign(text);
    else method_text_.clear();
}

std::string_view Request::method_name() const {
    return method_ == Method::other ? std::string_view(method_text_) : http::method_name(method_);
}

void Request::set_target(std::string_view target) {
    target_.assign(target);
    std::string_view t = target_;
    std::size_t start = 0;
    // The absolute form ("http://host/path") names the path after the authority.
    if (!t.empty() && t.front() != '/') {
        auto scheme = t.find("://");
        if (scheme != std::string_view::npos) {
            auto slash = t.find('/', scheme + 3);
            start = slash == std::string_view::npos ? t.size() : slash;
        }
    }
    auto q = t.find('?', start);
    path_at_ = static_cast<std::uint32_t>(start);
    path_len_ = static_cast<std::uint32_t>((q == std::string_view::npos ? t.size() : q) - start);
    routed_ = false;
}

std::string_view Request::query() const {
    std::size_t end = path_at_ + path_len_;
    if (end >= target_.size()) return {};
    return std::string_view(target_).substr(end + 1);
}

std::size_t Request::body_limit() const { return route_ ? route_->body_limit : kDefaultBodyLimit; }

std::string_view Request::route() const {
    return route_ ? std::string_view(route_->path) : std::string_view{};
}

std::string_view Request::path_param_name(std::size_t i) const {
    if (!route_ || i >= route_->param_names.size()) return {};
    return route_->param_names[i];
}

std::optional<std::string_view> Request::path_param_raw(std::string_view name) const {
    if (!route_) return std::nullopt;
    for (std::size_t i = 0; i < param_count_ && i < route_->param_names.size(); ++i)
        if (route_->param_names[i] == name) return path_param_raw(i);
    return std::nullopt;
}

void Request::reset() {
    method_ = Method::get;
    method_text_.clear();
    target_.clear();
    path_at_ = path_len_ = 0;
    version_ = 11;
    headers_.clear();
    body_.clear();
    body_too_large_ = false;
    routed_ = false;
    route_ = nullptr;
    endpoint_ = nullptr;
    param_count_ = 0;
    extensions_.clear();
}

}  // namespace nubo::core::http
