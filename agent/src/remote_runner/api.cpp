#include "agent/src/remote_runner/api.hpp"

#include "core/env.hpp"
#include "core/http/codec.hpp"
#include "core/http/response.hpp"
#include "agent/src/remote_runner/sleep.hpp"
#include "core/log/log.hpp"

#include <algorithm>

namespace nubo::remote_runner {

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{70'000};

bool refused_gzip(unsigned status) { return status == 400 || status == 415; }

}  // namespace

RunnerApi::RunnerApi(std::string base_url, std::string token, Uuid runner_id) {
    while (base_url.ends_with('/')) base_url.pop_back();
    s_ = std::make_shared<const State>(
        State{std::move(base_url), std::move(token), runner_id, core::http::Client(), core::http::Client()});
}

Result<RunnerApi> RunnerApi::from_env() {
    auto url = NUBO_TRY(core::env::required("WORLD_RUNNER_URL"));
    auto id_text = NUBO_TRY(core::env::required("WORLD_RUNNER_ID"));
    auto id = core::parse_uuid(id_text);
    if (!id) return fail(Error("not a UUID: " + id_text).add_context("invalid WORLD_RUNNER_ID"));
    auto token = NUBO_TRY(core::env::required("WORLD_RUNNER_TOKEN"));
    return RunnerApi(std::move(url), std::move(token), *id);
}

std::string RunnerApi::runner_url(std::string_view path) const {
    return s_->base_url + "/api/runner/" + core::to_string(s_->runner_id) + std::string(path);
}

std::string RunnerApi::lease_url(const Uuid& lease, std::string_view path) const {
    return s_->base_url + "/api/runner/leases/" + core::to_string(lease) + std::string(path);
}

std::string RunnerApi::terminal_socket_url(const Uuid& session) const {
    auto url = runner_url("/terminal/" + core::to_string(session) + "/socket");
    if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
    return url;
}

core::http::ClientRequest& RunnerApi::authorized(core::http::ClientRequest& request) const {
    request.headers.emplace_back("Authorization", "Runner " + s_->token);
    return request;
}

core::http::ClientRequest RunnerApi::post(std::string url) const {
    core::http::ClientRequest request("POST", std::move(url));
    request.connect_timeout = kConnectTimeout;
    request.timeout = kRequestTimeout;
    return authorized(request);
}

Result<std::string> gzip(std::string_view bytes) {
    auto packed = core::http::gzip_compress(bytes, 1);
    if (packed.empty()) return fail("could not compress the request body");
    return packed;
}

core::Task<Result<core::http::ClientResponse>> send_json(const RunnerApi& api, std::string json,
                                                         core::http::ClientRequest request) {
    request.headers.emplace_back("Content-Type", "application/json");
    auto plain = request;
    plain.body = std::move(json);
    if (PLAIN_BODIES.load(std::memory_order_relaxed)) co_return co_await api.client().fetch(std::move(plain));

    auto packed = gzip(plain.body);
    if (!packed) co_return std::unexpected(std::move(packed.error()));
    request.headers.emplace_back("Content-Encoding", "gzip");
    request.body = std::move(*packed);
    auto answer = co_await api.client().fetch(std::move(request));
    if (!answer || !refused_gzip(answer->status)) co_return answer;

    auto resent = co_await api.client().fetch(std::move(plain));
    // The exchange keeps the warning to one line when several requests meet the refusal at once.
    if (resent && resent->status >= 200 && resent->status <= 299 && !PLAIN_BODIES.exchange(true)) {
        core::log::warn(kLogTarget, "Nubo API does not accept gzip request bodies, sending plain JSON");
    }
    co_return resent;
}

core::Task<Result<core::http::ClientResponse>> send_json_through_restart(const RunnerApi& api, std::string json,
                                                                         core::http::ClientRequest request) {
    constexpr std::chrono::seconds kWindow{60};
    constexpr std::chrono::milliseconds kLongestPause{5000};
    auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause{500};
    for (;;) {
        auto answer = co_await send_json(api, json, request);
        if (answer || !core::http::connect_failed(answer.error()) ||
            std::chrono::steady_clock::now() - start >= kWindow) {
            co_return answer;
        }
        co_await sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

Error status_error(std::string_view label, unsigned status) {
    auto phrase = core::http::reason_phrase(static_cast<int>(status));
    return Error(std::string(label) + " returned " + std::to_string(status) + " " +
                 std::string(phrase.empty() ? "<unknown status code>" : phrase));
}

Result<> ensure_success(unsigned status, std::string_view name) {
    if (status >= 200 && status <= 299) return {};
    return fail(status_error(name, status));
}

}  // namespace nubo::remote_runner
