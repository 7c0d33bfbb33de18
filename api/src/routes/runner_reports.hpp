#pragma once
// What a device reports about its person and itself: GitHub and Slack notifications, a low disk,
// and questions about the workspace folders it holds.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::runner {

void register_report_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::runner
