#include "agent/src/remote_runner/vault_refs.hpp"

#include "agent/src/remote_runner/sleep.hpp"

#include "shared/src/vault_refs/reference.hpp"

#include "core/child.hpp"
#include "core/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cerrno>

namespace nubo::vault_refs {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kInvalid = "it is not a valid op://vault/item/field reference.";
constexpr std::string_view kNotInstalled =
    "the 1Password CLI (op) is not installed on this Mac. Install it with brew install 1password-cli, then turn on "
    "Integrate with 1Password CLI in the 1Password app (Settings > Developer).";
constexpr std::string_view kCannotStart = "op could not start on this Mac.";
constexpr std::string_view kNoAnswer =
    "op did not answer within 2 minutes. Unlock 1Password on this Mac and approve the request when it asks.";
constexpr std::string_view kStopped = "op stopped before it answered.";
constexpr std::string_view kNotText = "1Password returned a value that is not text.";
constexpr std::string_view kEmpty = "1Password returned an empty value for it.";

using Read = std::expected<std::string, std::string>;

Read reason(std::string_view text) { return std::unexpected(std::string(text)); }

core::Task<std::pair<std::string, std::string>> both_streams(core::process::Pipe out, core::process::Pipe err) {
    auto [o, e] = co_await (core::process::read_all(std::move(out)) && core::process::read_all(std::move(err)));
    co_return std::pair{std::move(o), std::move(e)};
}

}  // namespace

core::Task<Read> Resolver::read(const std::string& reference) {
    if (!valid_vault_reference(reference)) co_return reason(kInvalid);
    if (auto hit = cache_.find(reference); hit != cache_.end()) co_return hit->second;
    if (!op_) co_return reason(kNotInstalled);

    core::process::Command op(*op_, {"read", "--", reference});
    op.in = core::process::Stdio::null;
    op.out = core::process::Stdio::pipe;
    op.err = core::process::Stdio::pipe;
    auto child = core::process::spawn(co_await core::asio::this_coro::executor, op);
    if (!child) {
        int e = child.error().os_errno();
        co_return reason(e == ENOENT || e == EACCES ? kNotInstalled : kCannotStart);
    }
    // Dropped unanswered (the time limit, or the job stopped): the child goes with it.
    child->kill_on_drop(true);
    auto streams = co_await (both_streams(*child->take_stdout(), *child->take_stderr()) ||
                             remote_runner::sleep_for(wait_));
    if (streams.index() == 1) co_return reason(kNoAnswer);
    auto [out, err] = std::move(std::get<0>(streams));
    auto exit = co_await child->wait();
    if (!exit) co_return reason(kStopped);
    if (!exit->success()) co_return reason(explain(core::repair_utf8(err)));
    if (!core::valid_utf8(out)) co_return reason(kNotText);
    if (out.ends_with("\r\n")) out.resize(out.size() - 2);
    else if (out.ends_with('\n')) out.pop_back();
    if (out.empty()) co_return reason(kEmpty);
    cache_[reference] = out;
    co_return out;
}

core::Task<Result<std::vector<std::pair<std::string, std::string>>>> read_all(
    Resolver& resolver, const std::map<std::string, std::string>& references) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [name, reference] : references) {
        auto value = co_await resolver.read(reference);
        if (!value) co_return fail(failure(name, value.error()));
        values.emplace_back(name, std::move(*value));
    }
    co_return values;
}

}  // namespace nubo::vault_refs
