// The outbox's posts to the lease routes, and how the server's answers count for the lane.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace nubo::remote_runner::outbox {

namespace {

bool gone(unsigned status) { return status == 401 || status == 404 || status == 409; }

// Each event an object of its own, so its keys come out sorted: kind, text, tool.
std::string events_body(const std::vector<runners::RunnerEvent>& events) {
    auto list = nlohmann::json::array();
    for (const auto& e : events) {
        list.push_back({{"kind", e.kind}, {"text", e.text}, {"tool", e.tool ? nlohmann::json(*e.tool) : nlohmann::json()}});
    }
    std::string body;
    core::json::append_json(body, nlohmann::json{{"events", std::move(list)}});
    return body;
}

class ApiDeliver final : public Deliver {
public:
    explicit ApiDeliver(RunnerApi api) : api_(std::move(api)) {}

    core::Task<Receipt> deliver(const Uuid& lease, const Entry& entry) override {
        if (const auto* completion = std::get_if<1>(&entry.body)) {
            auto answer = co_await send_json(api_, core::json::to_text(*completion),
                                             api_.post(api_.lease_url(lease, "/complete")));
            if (!answer) co_return Failed{std::move(answer.error())};
            co_return completion_receipt(answer->status);
        }
        auto answer = co_await send_json_through_restart(api_, events_body(std::get<0>(entry.body)),
                                                         api_.post(api_.lease_url(lease, "/events")));
        if (!answer) co_return Failed{std::move(answer.error())};
        co_return events_receipt(answer->status);
    }

private:
    RunnerApi api_;
};

}  // namespace

std::shared_ptr<Deliver> api_deliverer(const RunnerApi& api) { return std::make_shared<ApiDeliver>(api); }

Receipt completion_receipt(unsigned status) {
    if (status >= 200 && status <= 299) return Delivered{};
    if (gone(status)) return Gone{};
    auto error = status_error("runner completion", status);
    // A completion the server will never take (too large, unreadable) must not be retried
    // forever: it would keep its lease reported as held on every heartbeat.
    if (status == 400 || status == 403 || status == 413 || status == 422) return Refused{error.what()};
    return Failed{std::move(error)};
}

Receipt events_receipt(unsigned status) {
    if (status >= 200 && status <= 299) return Delivered{};
    if (gone(status)) return Gone{};
    auto error = status_error("runner events", status);
    if (status >= 400 && status <= 499) return Refused{error.what()};
    return Failed{std::move(error)};
}

}  // namespace nubo::remote_runner::outbox
