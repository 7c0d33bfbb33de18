#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "agent/src/remote_runner/sleep.hpp"
#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace nubo::remote_runner::outbox {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::uint32_t kRefusalsBeforeDrop = 12;
constexpr std::size_t kEventsPerBatch = 100;
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kLongestPause{15'000};
constexpr std::chrono::seconds kWarnEvery{300};

std::int64_t secs_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

}  // namespace

struct Inner {
    core::Executor ex;
    fs::path dir;
    std::shared_ptr<Deliver> deliverer;
    std::mutex lanes_mutex;  // guards lanes
    std::map<Uuid, std::weak_ptr<Sender>> lanes;
    mutable std::mutex finishing_mutex;  // guards finishing
    std::set<Uuid> finishing;
    core::Notify wake;        // cuts every lane's pause short
    core::Notify lane_ended;  // each time a lane ends

    void set_finishing(const Uuid& lease, bool on) {
        std::lock_guard g(finishing_mutex);
        if (on) finishing.insert(lease);
        else finishing.erase(lease);
    }
    bool none_finishing() const {
        std::lock_guard g(finishing_mutex);
        return finishing.empty();
    }
};

namespace {

struct Batch {
    Entry entry;
    std::size_t count = 0;
};

class LaneTask {
public:
    LaneTask(std::shared_ptr<Inner> inner, Uuid lease, Journal journal, Queue queue, bool completed,
             core::Channel<Msg>::Receiver input)
        : inner_(std::move(inner)), lease_(lease), journal_(std::move(journal)), queue_(std::move(queue)),
          completed_(completed), input_(std::move(input)) {
        input_.watch(ready_);
    }

    core::Task<void> run() {
        bool done = false;
        for (;;) {
            take_waiting();
            if (done) break;
            auto batch = form_batch();
            if (!batch) {
                if (!open_input_) break;
                co_await ready_->wait();
                continue;
            }
            auto receipt = co_await inner_->deliverer->deliver(lease_, batch->entry);
            done = co_await act(std::move(receipt), *batch);
        }
        end();
    }

private:
    void take_waiting() {
        while (open_input_) {
            auto msg = input_.try_recv();
            if (!msg) {
                if (input_.ended()) open_input_ = false;
                return;
            }
            absorb(std::move(*msg));
        }
    }

    void absorb(Msg msg) {
        if (auto* complete = std::get_if<Complete>(&msg)) {
            waiters_.push_back(std::move(complete->ack));
            if (completed_) return;
            completed_ = true;
            inner_->set_finishing(lease_, true);
            Entry entry{std::move(complete->completion)};
            if (auto number = journal_.append(entry)) queue_.emplace_back(*number, std::move(entry));
            return;
        }
        auto& event = std::get<runners::RunnerEvent>(msg);
        if (completed_) {
            core::log::debug(kLogTarget, "Dropped a runner event that came after the completion",
                             {{"lease_id", core::to_string(lease_)}});
            return;
        }
        bool usage = event.kind == "usage";
        if (journal_.full() && !usage) {
            if (dropped_++ == 0) {
                core::log::warn(kLogTarget,
                                "Runner outbox for this run is full, so older activity is kept and newer activity "
                                "lines are dropped until Nubo is reachable",
                                {{"lease_id", core::to_string(lease_)}});
            }
            return;
        }
        if (usage) {
            std::erase_if(queue_, [](const auto& item) {
                const auto* one = item.second.single_event();
                return one && one->kind == "usage";
            });
        }
        Entry entry{std::vector<runners::RunnerEvent>{std::move(event)}};
        if (auto number = journal_.append(entry)) queue_.emplace_back(*number, std::move(entry));
    }

    std::optional<Batch> form_batch() const {
        if (queue_.empty()) return std::nullopt;
        if (queue_.front().second.is_completion()) return Batch{queue_.front().second, 1};
        std::vector<runners::RunnerEvent> events;
        std::size_t count = 0;
        for (const auto& [number, entry] : queue_) {
            if (entry.is_completion()) break;
            const auto& more = std::get<0>(entry.body);
            if (!events.empty() && events.size() + more.size() > kEventsPerBatch) break;
            events.insert(events.end(), more.begin(), more.end());
            ++count;
        }
        return Batch{Entry{std::move(events)}, count};
    }

    bool settle(std::size_t count) {
        if (count == 0) return false;
        bool completion = false;
        std::optional<std::uint64_t> last;
        for (std::size_t i = 0; i < count && !queue_.empty(); ++i) {
            completion = completion || queue_.front().second.is_completion();
            last = queue_.front().first;
            queue_.pop_front();
        }
        if (last) journal_.mark_sent(*last + 1);
        return completion;
    }

    // Acts on the receipt of a batch: whether a completion was settled, or none when the lane
    // pauses before it tries again. Kept apart from the coroutine: the log fields are
    // initializer lists, which must not live in a coroutine frame.
    std::optional<bool> judge(const Receipt& receipt, const Batch& batch) {
        auto lease = core::to_string(lease_);
        bool completion = batch.entry.is_completion();
        if (std::holds_alternative<Delivered>(receipt)) {
            if (down_since_) {
                core::log::info(kLogTarget, "Runner updates delivered after Nubo was unreachable",
                                {{"lease_id", lease}, {"failures", failures_}, {"waited_secs", secs_since(*down_since_)}});
                down_since_.reset();
            }
            failures_ = 0;
            refusals_ = 0;
            last_warning_.reset();
            pause_ = kFirstPause;
            return settle(batch.count);
        }
        if (std::holds_alternative<Gone>(receipt)) {
            if (completion) core::log::warn(kLogTarget, "Runner completion was stale", {{"lease_id", lease}, {"failures", failures_}});
            else core::log::debug(kLogTarget, "Runner events were refused because the run already ended", {{"lease_id", lease}});
            return settle(batch.count);
        }
        if (auto* refused = std::get_if<Refused>(&receipt)) {
            if (++refusals_ >= kRefusalsBeforeDrop) {
                core::log::warn(kLogTarget, "Nubo kept refusing a runner update, dropping it",
                                {{"lease_id", lease}, {"attempts", kRefusalsBeforeDrop}, {"reason", refused->reason},
                                 {"completion", completion}});
                refusals_ = 0;
                return settle(batch.count);
            }
            if (refusals_ == 1) {
                core::log::warn(kLogTarget, "Nubo refused a runner update, retrying",
                                {{"lease_id", lease}, {"reason", refused->reason}, {"completion", completion}});
            }
            return std::nullopt;
        }
        const auto& failed = std::get<Failed>(receipt);
        ++failures_;
        if (!down_since_) down_since_ = Clock::now();
        if (!last_warning_ || Clock::now() - *last_warning_ >= kWarnEvery) {
            last_warning_ = Clock::now();
            core::log::warn(kLogTarget, "Nubo is unreachable, keeping runner updates on disk until it is back",
                            {{"lease_id", lease}, {"error", failed.error.what()}, {"failures", failures_},
                             {"queued", queue_.size()}, {"down_secs", secs_since(*down_since_)}});
        }
        return std::nullopt;
    }

    core::Task<bool> act(Receipt receipt, const Batch& batch) {
        if (auto done = judge(receipt, batch)) co_return *done;
        co_await pause();
        co_return false;
    }

    // Waits out the pause, or less when the outbox is flushed, absorbing what arrives meanwhile.
    core::Task<void> pause() {
        auto until = Clock::now() + pause_;
        pause_ = std::min(pause_ * 2, kLongestPause);
        for (;;) {
            take_waiting();
            if (Clock::now() >= until) co_return;
            if (open_input_) {
                auto woke = co_await (sleep_until(until) || ready_->wait() || inner_->wake.wait());
                if (woke.index() != 1) co_return;
            } else {
                co_await (sleep_until(until) || inner_->wake.wait());
                co_return;
            }
        }
    }

    void end() {
        for (auto& ack : waiters_) ack->give();
        if (dropped_ > 0) {
            core::log::warn(kLogTarget, "Some activity lines of this run were dropped while Nubo was unreachable",
                            {{"lease_id", core::to_string(lease_)}, {"dropped", dropped_}});
        }
        input_.close();
        while (auto msg = input_.try_recv()) {
            if (auto* complete = std::get_if<Complete>(&*msg)) complete->ack->give();
        }
        journal_.remove();
        inner_->set_finishing(lease_, false);
        {
            std::lock_guard g(inner_->lanes_mutex);
            auto at = inner_->lanes.find(lease_);
            if (at != inner_->lanes.end()) {
                auto live = at->second.lock();
                if (!live || live->is_closed()) inner_->lanes.erase(at);
            }
        }
        inner_->lane_ended.notify_waiters();
    }

    std::shared_ptr<Inner> inner_;
    Uuid lease_;
    Journal journal_;
    Queue queue_;
    bool completed_ = false;
    core::Channel<Msg>::Receiver input_;
    std::shared_ptr<core::Notify> ready_ = std::make_shared<core::Notify>();
    std::vector<std::shared_ptr<Ack>> waiters_;
    bool open_input_ = true;
    std::uint64_t dropped_ = 0;
    std::chrono::milliseconds pause_ = kFirstPause;
    std::uint32_t failures_ = 0;
    std::uint32_t refusals_ = 0;
    std::optional<Clock::time_point> down_since_;
    std::optional<Clock::time_point> last_warning_;
};

void start_lane(const std::shared_ptr<Inner>& inner, const Uuid& lease, Journal journal, Queue queue, bool completed,
                core::Channel<Msg>::Receiver input) {
    auto task = std::make_shared<LaneTask>(inner, lease, std::move(journal), std::move(queue), completed,
                                           std::move(input));
    core::spawn(inner->ex, [](std::shared_ptr<LaneTask> t) -> core::Task<void> { co_await t->run(); }(task),
                "outbox lane");
}

void recover(const std::shared_ptr<Inner>& inner, const Uuid& lease) {
    Journal journal(inner->dir, lease);
    auto queue = journal.reopen();
    if (!queue) {
        // Deleting it would lose updates the server never confirmed.
        core::log::warn(kLogTarget, "Could not read a runner outbox journal, keeping it",
                        {{"lease_id", core::to_string(lease)}, {"path", journal.path().string()}});
        return;
    }
    if (queue->empty()) {
        journal.remove();
        return;
    }
    bool completed = std::ranges::any_of(*queue, [](const auto& item) { return item.second.is_completion(); });
    core::log::info(kLogTarget, "Delivering runner updates queued before a restart",
                    {{"lease_id", core::to_string(lease)}, {"entries", queue->size()}, {"completed", completed}});
    if (completed) inner->set_finishing(lease, true);
    auto [tx, rx] = core::Channel<Msg>::make();
    {
        auto sender = std::make_shared<Sender>(std::move(tx));
        std::lock_guard g(inner->lanes_mutex);
        inner->lanes[lease] = sender;
    }  // the only sender goes here: a replayed lane takes nothing new
    start_lane(inner, lease, std::move(journal), std::move(*queue), completed, std::move(rx));
}

}  // namespace

Result<Outbox> Outbox::open(core::Executor ex, const fs::path& root, std::shared_ptr<Deliver> deliverer) {
    auto inner = std::make_shared<Inner>();
    inner->ex = std::move(ex);
    inner->dir = root / "outbox";
    inner->deliverer = std::move(deliverer);
    if (auto made = create_outbox_dir(inner->dir); !made) return fail(std::move(made.error()));
    std::error_code ec;
    fs::directory_iterator it(inner->dir, ec);
    if (ec) return Outbox(inner);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() != ".jsonl") continue;
        auto lease = core::parse_uuid(path.stem().string());
        if (!lease) continue;
        recover(inner, *lease);
    }
    return Outbox(inner);
}

const fs::path& Outbox::dir() const { return inner_->dir; }

Lane Outbox::lane(const Uuid& lease) const {
    std::lock_guard g(inner_->lanes_mutex);
    if (auto at = inner_->lanes.find(lease); at != inner_->lanes.end()) {
        if (auto live = at->second.lock(); live && !live->is_closed()) return Lane(live, lease);
    }
    auto [tx, rx] = core::Channel<Msg>::make();
    auto sender = std::make_shared<Sender>(std::move(tx));
    inner_->lanes[lease] = sender;
    Journal journal(inner_->dir, lease);
    journal.remove();
    start_lane(inner_, lease, std::move(journal), Queue{}, false, std::move(rx));
    return Lane(sender, lease);
}

core::Task<void> Outbox::complete(const Uuid& lease, runners::RunnerCompletion completion) const {
    co_await lane(lease).complete(std::move(completion));
}

std::vector<Uuid> Outbox::finishing() const {
    std::lock_guard g(inner_->finishing_mutex);
    return {inner_->finishing.begin(), inner_->finishing.end()};
}

core::Task<void> Outbox::flush(std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    auto inner = inner_;
    inner->wake.notify_waiters();
    // The look holds a plain pointer (`inner` keeps it alive): gcc 12 destroys a coroutine's
    // by-value argument twice inside co_await, which a shared_ptr capture does not survive.
    const Inner* look = inner.get();
    co_await (inner->lane_ended.wait_until([look] { return look->none_finishing(); }) || sleep_until(deadline));
}

void Lane::push(runners::RunnerEvent event) const { sender_->send(Msg{std::move(event)}); }

namespace {
void warn_no_lane(const Uuid& lease) {
    core::log::warn(kLogTarget, "Runner completion had no outbox lane to go to", {{"lease_id", core::to_string(lease)}});
}
}  // namespace

core::Task<void> Lane::complete(runners::RunnerCompletion completion) const {
    auto ack = std::make_shared<Ack>();
    if (!sender_->send(Msg{Complete{std::move(completion), ack}})) {
        warn_no_lane(lease_);  // outside the coroutine: its fields are an initializer list
        co_return;
    }
    co_await ack->notice.wait_until([&ack] { return ack->done.load(); });
}

}  // namespace nubo::remote_runner::outbox
