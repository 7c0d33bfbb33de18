#include "api/tests/support/auth_support.hpp"

#include "api/src/serving/router.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace nubo::testing {

api::StatePtr make_state(core::db::Pool pool) {
    auto [events, first_wake] = api::EventWakes::channel(api::kEventWakeSlots);
    auto [signals, first_signal] = api::LiveSignals::channel(api::kLiveSignalSlots);
    return std::make_shared<const api::AppState>(
        api::AppState{{}, world::WorldStore(std::move(pool)), std::move(events), std::move(signals), wakes::RunnerWakes{}});
}

core::http::Router served_router(const api::StatePtr& state) {
    auto router = serving::build_router(state);
    if (auto done = router.finish(); !done) throw std::runtime_error(done.error().what());
    return router;
}

TestWorld::TestWorld()
    : url(another_database()), state(make_state(open_pool(url))), conn(open_conn(url)), router(served_router(state)) {}

core::http::Request make_request(std::string_view method, std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                                 std::optional<std::string> peer) {
    core::http::Request req;
    req.set_method(method);
    req.set_target(target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    if (!body.empty()) req.body() = std::move(body);
    if (peer) req.set_peer(boost::asio::ip::make_address(*peer));
    return req;
}

Sent send(const core::http::Router& router, std::string_view method, std::string_view target,
          const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
          std::optional<std::string> peer) {
    auto req = make_request(method, target, headers, std::move(body), std::move(peer));
    auto res = run_task(router.handle(req));
    Sent out{res.status, res.body, {}};
    for (auto f : res.headers) out.headers[std::string(f.name)] = std::string(f.value);
    return out;
}

}  // namespace nubo::testing
