#include "agent/src/cli/process_tree.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <cerrno>
#include <limits>
#include <set>
#include <sstream>
#include <unistd.h>

namespace nubo::cli {

namespace {

constexpr std::string_view kLog = "nubo_agent::cli";

std::optional<std::uint32_t> pid_word(std::string_view word) {
    if (word.starts_with('-')) return std::nullopt;
    auto n = core::env::parse_uint(word);
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint64_t> boot_time_secs() {
    static const std::optional<std::uint64_t> boot = []() -> std::optional<std::uint64_t> {
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line))
            if (line.starts_with("btime ")) return core::env::parse_uint(core::text::trim(line.substr(6)));
        return std::nullopt;
    }();
    return boot;
}

core::Task<std::optional<std::string>> ps(std::vector<std::string> args) {
    co_return co_await core::blocking([&args]() -> std::optional<std::string> {
        core::process::Command c("ps", args);
        auto done = core::process::run(c);
        if (!done) return std::nullopt;
        return core::repair_utf8(done->out);
    });
}

void signal_all(const std::vector<std::uint32_t>& pids, int sig) {
    for (auto pid : pids) signal_process(pid, sig);
}

}  // namespace

int signal_process(std::uint32_t pid, int sig) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(static_cast<pid_t>(pid), sig);
}

std::vector<SpawnRecord> recorded(const SpawnSink& sink) {
    if (!sink) return {};
    std::lock_guard g(sink->mutex);
    return sink->records;
}

namespace {

// The fields of /proc/<pid>/stat from the state (field 3) on; none when the process is gone.
std::optional<std::vector<std::string>> stat_fields(std::uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    // The command name may hold blanks and parentheses; the fields after it are plain.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; fields.size() < 20 && rest >> field;) fields.push_back(std::move(field));
    return fields;
}

}  // namespace

std::optional<std::uint64_t> process_start_us(std::uint32_t pid) {
    auto fields = stat_fields(pid);
    // starttime is field 22, the 20th from the state.
    if (!fields || fields->size() < 20) return std::nullopt;
    auto ticks = core::env::parse_uint((*fields)[19]);
    auto boot = boot_time_secs();
    long per_sec = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || per_sec <= 0) return std::nullopt;
    auto hz = static_cast<std::uint64_t>(per_sec);
    return *boot * 1'000'000 + *ticks / hz * 1'000'000 + (*ticks % hz) * 1'000'000 / hz;
}

std::optional<std::uint32_t> process_parent(std::uint32_t pid) {
    auto fields = stat_fields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    auto parent = core::env::parse_uint((*fields)[1]);
    if (!parent || *parent > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*parent);
}

void note_spawn(const JobContext& job, const EventSender* events, std::optional<std::uint32_t> pid) {
    if (!pid) return;
    if (job.spawn_sink) {
        std::lock_guard g(job.spawn_sink->mutex);
        job.spawn_sink->records.push_back({*pid, process_start_us(*pid)});
    }
    if (events) events->send(stream::ChildStarted{*pid});
}

std::map<std::uint32_t, std::uint32_t> parse_parents(std::string_view listing) {
    std::map<std::uint32_t, std::uint32_t> parents;
    std::istringstream lines{std::string(listing)};
    std::string line;
    while (std::getline(lines, line)) {
        auto words = core::text::words(line);
        if (words.size() < 2) continue;
        auto pid = pid_word(words[0]), parent = pid_word(words[1]);
        if (pid && parent) parents[*pid] = *parent;
    }
    return parents;
}

core::Task<std::optional<std::map<std::uint32_t, std::uint32_t>>> process_parents() {
    std::vector<std::string> args = {"-axo", "pid=,ppid="};
    auto listing = co_await ps(std::move(args));
    if (!listing) co_return std::nullopt;
    co_return parse_parents(*listing);
}

std::vector<std::uint32_t> process_trees(const std::vector<std::uint32_t>& roots,
                                         const std::map<std::uint32_t, std::uint32_t>& parents) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> children;
    for (const auto& [pid, parent] : parents) children[parent].push_back(pid);
    std::vector<std::uint32_t> out = roots, stack = roots;
    while (!stack.empty()) {
        auto pid = stack.back();
        stack.pop_back();
        auto at = children.find(pid);
        if (at == children.end()) continue;
        // Removed when visited, so a listing with a loop ends.
        auto kids = std::move(at->second);
        children.erase(at);
        for (auto kid : kids) {
            out.push_back(kid);
            stack.push_back(kid);
        }
    }
    return out;
}

core::Task<void> kill_process_trees(std::vector<std::uint32_t> roots) {
    if (roots.empty()) co_return;
    auto parents = co_await process_parents();
    if (!parents) co_return;
    auto pids = process_trees(roots, *parents);
    signal_all(pids, SIGTERM);
    core::asio::steady_timer pause(co_await core::asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await pause.async_wait(core::asio::use_awaitable);
    signal_all(pids, SIGKILL);
}

std::vector<ListedProcess> parse_listing(std::string_view listing) {
    std::vector<ListedProcess> out;
    std::istringstream lines{std::string(listing)};
    std::string line;
    while (std::getline(lines, line)) {
        auto words = core::text::words(line);
        if (words.size() < 3) continue;
        auto pid = pid_word(words[0]), parent = pid_word(words[1]);
        auto elapsed = elapsed_secs(words[2]);
        if (!pid || !parent || !elapsed) continue;
        ListedProcess p{*pid, *parent, *elapsed, {}};
        for (std::size_t i = 3; i < words.size(); ++i) {
            if (i > 3) p.command += ' ';
            p.command += words[i];
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::uint32_t> recent_descendant_tops(const std::vector<ListedProcess>& listing, std::uint32_t root,
                                                  std::chrono::milliseconds max_age,
                                                  const std::vector<std::string>& spared) {
    std::vector<std::uint32_t> descendants{root};
    for (std::size_t i = 0; i < descendants.size(); ++i)
        for (const auto& p : listing)
            if (p.parent == descendants[i] && std::find(descendants.begin(), descendants.end(), p.pid) == descendants.end())
                descendants.push_back(p.pid);
    auto max_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(max_age).count());
    std::vector<const ListedProcess*> selected;
    for (const auto& p : listing) {
        if (p.pid == root || std::find(descendants.begin(), descendants.end(), p.pid) == descendants.end()) continue;
        if (p.elapsed_secs > max_secs) continue;
        if (std::any_of(spared.begin(), spared.end(), [&](const std::string& f) { return p.command.find(f) != std::string::npos; }))
            continue;
        selected.push_back(&p);
    }
    std::set<std::uint32_t> chosen;
    for (auto* p : selected) chosen.insert(p->pid);
    std::vector<std::uint32_t> tops;
    for (auto* p : selected)
        if (!chosen.contains(p->parent)) tops.push_back(p->pid);
    return tops;
}

core::Task<void> kill_recent_descendants(std::uint32_t root, std::chrono::milliseconds max_age,
                                         std::vector<std::string> spared) {
    std::vector<std::string> args = {"-axo", "pid=,ppid=,etime=,command="};
    auto listing = co_await ps(std::move(args));
    if (!listing) co_return;
    auto tops = recent_descendant_tops(parse_listing(*listing), root, max_age, spared);
    if (tops.empty()) co_return;
    std::string list;
    for (auto pid : tops) list += (list.empty() ? "" : ",") + std::to_string(pid);
    core::log::info(kLog, "Stopping interrupted commands", {{"tops", list}});
    co_await kill_process_trees(std::move(tops));
}

void StderrTail::push(std::string_view chunk, const redaction::Redactor& redactor) {
    std::lock_guard g(mutex_);
    text_ += core::repair_utf8(chunk);
    text_ = redactor.redact(text_);
    if (text_.size() > kLimit) {
        std::size_t cut = text_.size() - kLimit;
        while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
        text_.erase(0, cut);
    }
}

std::shared_ptr<StderrTail> stderr_tail(std::optional<core::process::Pipe> pipe, redaction::Redactor redactor) {
    auto tail = std::make_shared<StderrTail>();
    if (!pipe) return tail;
    auto ex = pipe->get_executor();
    core::spawn(
        ex,
        [](core::process::Pipe pipe, redaction::Redactor redactor, std::shared_ptr<StderrTail> tail) -> core::Task<void> {
            char buf[2048];
            for (;;) {
                boost::system::error_code ec;
                std::size_t n = co_await pipe.async_read_some(core::asio::buffer(buf),
                                                              core::asio::redirect_error(core::asio::use_awaitable, ec));
                if (n > 0) tail->push(std::string_view(buf, n), redactor);
                if (ec) co_return;
            }
        }(std::move(*pipe), std::move(redactor), tail),
        "stderr tail");
    return tail;
}

struct StderrReader::State {
    std::optional<core::process::Pipe> pipe;
    std::string text;
    std::atomic<bool> done{false};
    core::Notify finished;
    core::Notify stop;
};

StderrReader::StderrReader(core::process::Pipe pipe) : s_(std::make_shared<State>()) {
    auto ex = pipe.get_executor();
    s_->pipe.emplace(std::move(pipe));
    core::spawn(
        ex,
        [](std::shared_ptr<State> s) -> core::Task<void> {
            using namespace core::asio::experimental::awaitable_operators;
            char buf[8192];
            for (;;) {
                boost::system::error_code ec;
                auto got = co_await (s->pipe->async_read_some(core::asio::buffer(buf),
                                                              core::asio::redirect_error(core::asio::use_awaitable, ec)) ||
                                     s->stop.wait());
                if (got.index() == 1) break;  // given up on
                std::size_t n = std::get<0>(got);
                s->text.append(buf, n);
                if (ec) break;
            }
            s->done = true;
            s->finished.notify_one();
        }(s_),
        "stderr reader");
}

core::Task<std::string> collect_stderr(StderrReader reader) {
    using namespace core::asio::experimental::awaitable_operators;
    auto s = reader.s_;
    core::asio::steady_timer limit(co_await core::asio::this_coro::executor, std::chrono::seconds(1));
    while (!s->done) {
        auto woke = co_await (s->finished.wait() || limit.async_wait(core::asio::use_awaitable));
        if (woke.index() == 1) break;
    }
    if (s->done) co_return std::move(s->text);
    // A grandchild of the finished program still holds the pipe: waiting on it could hang.
    core::log::warn(kLog, "Stderr pipe remained open after CLI exit");
    s->stop.notify_one();
    while (!s->done) co_await s->finished.wait();
    co_return std::string();
}

}  // namespace nubo::cli
