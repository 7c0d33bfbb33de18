// The outbox's posts to the lease routes, and how the server's answers count for the lane.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "core/json/writer.hpp"

namespace nubo::remote_runner::outbox {

namespace {

bool gone(unsigned status) { return status == 401 || status == 404 || status == 409; }

class ApiDeliver final : public Deliver {
public:
    explicit ApiDeliver(RunnerApi api) : api_(std::move(api)) {}

    core::Task<Receipt> deliver(const Uuid& lease, const Entry& entry) override {
        bool completion = entry.is_completion();
        std::string body;
        if (completion) body = core::json::to_text(std::get<1>(entry.body));
        else body = core::json::to_text(runners::RunnerEvents{std::get<0>(entry.body)});
        auto answer = co_await send_json(api_, std::move(body),
                                         api_.post(api_.lease_url(lease, completion ? "/complete" : "/events")));
        if (!answer) co_return Failed{std::move(answer.error())};
        co_return completion ? completion_receipt(answer->status) : events_receipt(answer->status);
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
    if (status == 400 || status == 403) return Refused{error.what()};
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
