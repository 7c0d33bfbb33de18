#pragma once
// What route files read requests with, named once for every area's namespace: the typed
// extractors of core/http (see extract.hpp, json.hpp and websocket.hpp).
#include "core/http/extract.hpp"
#include "core/http/json.hpp"
#include "core/http/websocket.hpp"
#include "core/uuid.hpp"

namespace nubo::routes {

using core::http::Bytes;
using core::http::Ext;
using core::http::Headers;
using core::http::Json;
using core::http::JsonObject;
using core::http::Method;
using core::http::OptionalJson;
using core::http::Path;
using core::http::Peer;
using core::http::Query;
using core::http::QueryParams;
using core::http::Request;
using core::http::Response;
using core::http::Text;
using core::http::WebSocketUpgrade;

}  // namespace nubo::routes
