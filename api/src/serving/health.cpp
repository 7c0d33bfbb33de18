#include "api/src/serving/health.hpp"

#include "api/src/state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace nubo::serving::health {

namespace {

// Covers the wait for a pool connection and the query itself.
constexpr std::chrono::seconds kReadyLimit{3};

core::Task<core::http::Response> ready(const api::AppState& state) {
    bool ok = (co_await state.store.pool().probe(kReadyLimit)).has_value();
    nlohmann::json body = {{"database", ok}, {"ok", ok}};
    co_return core::http::Response::json(body, ok ? 200 : 503);
}

}  // namespace

core::Task<core::http::Response> live() { co_return core::http::Response::text("ok"); }

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<live>("/health");
    r.get<ready>("/ready", state);
}

}  // namespace nubo::serving::health
