#include "api/src/health.hpp"

#include "api/src/state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace nubo::api {

namespace {
// Covers the wait for a pool connection and the query itself.
constexpr std::chrono::seconds kReadyLimit{3};
}  // namespace

core::Task<core::http::Response> health() { co_return core::http::Response::text("ok"); }

core::Task<core::http::Response> ready(const AppState& state) {
    bool ok = (co_await state.pool.probe(kReadyLimit)).has_value();
    nlohmann::json body = {{"database", ok}, {"ok", ok}};
    co_return core::http::Response::json(body, ok ? 200 : 503);
}

}  // namespace nubo::api
