#include "agent/src/cli/steering.hpp"

#include "core/text.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>

namespace nubo::cli {

namespace {
constexpr std::array<std::string_view, 5> kSteerable = {"claude", "cursor", "codex", "omp", "opencode"};
bool one_of_five(std::string_view backend) {
    return std::find(kSteerable.begin(), kSteerable.end(), backend) != kSteerable.end();
}
}  // namespace

Approval parse_approval(std::optional<std::string_view> text) {
    if (!text) return Approval::Auto;
    auto t = core::text::trim(*text);
    if (t == "full") return Approval::Full;
    if (t == "read_only") return Approval::ReadOnly;
    return Approval::Auto;
}

std::string_view approval_name(Approval approval) {
    switch (approval) {
        case Approval::Full:
            return "Full";
        case Approval::ReadOnly:
            return "ReadOnly";
        case Approval::Auto:
            break;
    }
    return "Auto";
}

bool steerable(std::string_view backend) { return one_of_five(backend); }
bool honours_read_only(std::string_view backend) { return one_of_five(backend); }

core::Task<bool> deliver(const SteerSender& sender, std::string text, bool interrupt, std::chrono::milliseconds wait) {
    using namespace core::asio::experimental::awaitable_operators;
    auto [ack_tx, ack_rx] = AckChannel::make();
    if (!sender.send(Steer{std::move(text), std::move(ack_tx), interrupt})) co_return false;
    core::asio::steady_timer limit(co_await core::asio::this_coro::executor, wait);
    auto got = co_await (ack_rx.recv() || limit.async_wait(core::asio::use_awaitable));
    if (got.index() != 0) co_return false;
    co_return std::get<0>(got).value_or(false);
}

void close_steers(SteerReceiver& rx) {
    rx.close();
    while (auto steer = rx.try_recv()) steer->answer(false);
}

}  // namespace nubo::cli
