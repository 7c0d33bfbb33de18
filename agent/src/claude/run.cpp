#include "agent/src/claude/run.hpp"

#include "agent/src/claude/command.hpp"
#include "agent/src/claude/sign_in.hpp"
#include "agent/src/claude/stream.hpp"
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/process_tree.hpp"

#include "core/child.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <random>

namespace nubo::claude {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "nubo_agent::claude";

// One line of standard output, a read error, or (neither) the end.
struct OutItem {
    std::optional<std::string> line;
    std::optional<Error> error;
};
using OutChannel = core::Channel<OutItem>;
using TickChannel = core::Channel<bool>;

// Reads standard output to its end, line by line, whether or not anybody still listens, so that
// the child never blocks on a full pipe.
core::Task<void> read_lines(core::process::Pipe pipe, OutChannel::Sender tx) {
    std::string pending;
    char chunk[8192];
    for (;;) {
        boost::system::error_code ec;
        auto n = co_await pipe.async_read_some(core::asio::buffer(chunk),
                                               core::asio::redirect_error(core::asio::use_awaitable, ec));
        if (ec == core::asio::error::eof || (!ec && n == 0)) {
            if (!pending.empty()) tx.send(OutItem{std::move(pending), std::nullopt});
            co_return;
        }
        if (ec) {
            tx.send(OutItem{std::nullopt, Error::os("reading Claude Code's output: " + ec.message(), ec.value())});
            co_return;
        }
        pending.append(chunk, n);
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            tx.send(OutItem{pending.substr(start, nl - start), std::nullopt});
            start = nl + 1;
        }
        pending.erase(0, start);
    }
}

std::optional<json> parsed(const std::string& line) {
    auto v = json::parse(line, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// Gives a child that already answered `grace` to drain its output and exit, then kills it; the
// job user stays leased until it is gone.
core::Task<void> reap(std::shared_ptr<core::process::Child> child, OutChannel::Receiver rest,
                      std::optional<cli::JobUid> lease, std::chrono::milliseconds grace) {
    auto ex = co_await core::asio::this_coro::executor;
    auto timer = std::make_shared<core::asio::steady_timer>(ex, grace);
    core::spawn(
        ex,
        [](std::shared_ptr<core::asio::steady_timer> t, std::shared_ptr<core::process::Child> c) -> core::Task<void> {
            boost::system::error_code ec;
            co_await t->async_wait(core::asio::redirect_error(core::asio::use_awaitable, ec));
            if (!ec) c->signal(SIGKILL);
        }(timer, child),
        "claude reaper timer");
    while (co_await rest.recv()) {
    }
    (void)co_await child->wait();
    timer->cancel();
    (void)lease;
}

std::string joined_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "\n\n" : "") + texts[i];
    return out;
}

std::int32_t exit_code(const core::process::Exit& exit) { return exit.code ? *exit.code : -1; }

const cli::EventSender* events_of(const cli::CliOptions& o) { return o.events ? &*o.events : nullptr; }

// The line and tick sources of a running child, with the one wake-up the run waits on.
struct Sources {
    Sources(OutChannel::Receiver o, TickChannel::Receiver t) : out(std::move(o)), ticks(std::move(t)) {}
    Sources(Sources&&) = default;
    ~Sources() {
        if (ticker) ticker->cancel();
    }

    OutChannel::Receiver out;
    TickChannel::Receiver ticks;
    std::shared_ptr<core::asio::steady_timer> ticker;
    std::shared_ptr<core::Notify> ready = std::make_shared<core::Notify>();
};

Sources start_sources(const core::asio::any_io_executor& ex, core::process::Pipe out_pipe,
                      std::optional<std::chrono::milliseconds> tick) {
    auto [out_tx, out_rx] = OutChannel::make();
    auto [tick_tx, tick_rx] = TickChannel::make();
    core::spawn(ex, read_lines(std::move(out_pipe), std::move(out_tx)), "claude output reader");
    Sources s(std::move(out_rx), std::move(tick_rx));
    if (tick) {
        s.ticker = std::make_shared<core::asio::steady_timer>(ex);
        // The first tick comes at once; ticks missed while the run was busy are not made up.
        core::spawn(
            ex,
            [](TickChannel::Sender tx, std::shared_ptr<core::asio::steady_timer> t,
               std::chrono::milliseconds every) -> core::Task<void> {
                for (;;) {
                    if (!tx.send(true)) co_return;
                    t->expires_after(every);
                    boost::system::error_code ec;
                    co_await t->async_wait(core::asio::redirect_error(core::asio::use_awaitable, ec));
                    if (ec) co_return;
                }
            }(std::move(tick_tx), s.ticker, *tick),
            "claude ticker");
    }
    s.out.watch(s.ready);
    s.ticks.watch(s.ready);
    return s;
}

// Kills the child and waits for it, for a run that must not go on.
core::Task<void> kill_and_wait(core::process::Child& child) {
    if (child.signal(SIGKILL)) (void)co_await child.wait();
}

// Starts the child and records it with the job; `how` names the kind of run in the log.
core::Task<Result<std::shared_ptr<core::process::Child>>> start_child(const core::process::Command& cmd,
                                                                      const cli::CliOptions& o, std::string_view how) {
    core::log::info(kLogTarget, how, {{"dir", o.workspace.string()}, {"model", o.model}, {"max_turns", o.max_turns}});
    auto spawned = claude::spawn(co_await core::asio::this_coro::executor, cmd);
    if (!spawned) co_return fail(std::move(spawned.error()));
    auto child = std::make_shared<core::process::Child>(std::move(*spawned));
    cli::note_spawn(o.job, events_of(o), static_cast<std::uint32_t>(child->pid()));
    co_return child;
}

std::uint64_t ms_since(Clock::time_point started) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

core::Task<Result<cli::CliResult>> run_one_shot(core::process::Command cmd, Clock::time_point started,
                                                const cli::CliOptions& o, std::optional<std::string> expected,
                                                const redaction::Redactor& redactor, RunClocks clocks) {
    std::string payload = o.prompt;
    if (!o.images.empty()) {
        cmd.arg("--input-format").arg("stream-json");
        core::log::info(kLogTarget, "Attaching images to Claude Code", {{"image_count", o.images.size()}});
        auto line = co_await user_line(o.prompt, o.images);
        if (!line) co_return fail(std::move(line.error()));
        payload = std::move(*line);
    }
    auto ex = co_await core::asio::this_coro::executor;
    auto started_child = co_await start_child(cmd, o, "Invoking Claude Code");
    if (!started_child) co_return fail(std::move(started_child.error()));
    auto child = std::move(*started_child);
    if (auto in = child->take_stdin()) {
        if (auto written = co_await write_all(*in, payload); !written) co_return fail(std::move(written.error()));
    }
    std::optional<cli::StderrReader> err_reader;
    if (auto err = child->take_stderr()) err_reader.emplace(std::move(*err));
    auto sources = start_sources(ex, *child->take_stdout(), std::nullopt);

    TurnReader reader(started);
    reader.expected = expected;
    reader.timing.spawn_ms = ms_since(started);
    reader.timing.spawned = true;
    for (;;) {
        auto item = co_await sources.out.recv();
        if (!item) break;
        if (item->error) co_return fail(std::move(*item->error));
        auto value = parsed(*item->line);
        if (!value) continue;
        bool ended = reader.feed(*value, events_of(o));
        if (auto refused = refusal(reader, o)) {
            co_await kill_and_wait(*child);
            co_return fail(std::move(*refused));
        }
        if (ended) break;
    }

    if (reader.timing.result_ms && !reader.is_error) {
        core::spawn(ex, reap(child, std::move(sources.out), o.job.uid, clocks.reap_grace), "claude reaper");
        core::log::info(kLogTarget, "Claude Code completed",
                        {{"cost_usd", reader.total_cost_usd}, {"session_id", reader.session_id.value_or("none")}});
        co_return std::move(reader).into_result(0);
    }
    auto exit = co_await child->wait();
    if (!exit) co_return fail(std::move(exit.error()));
    auto code = exit_code(*exit);
    std::string stderr_text;
    if (err_reader) stderr_text = co_await cli::collect_stderr(std::move(*err_reader));
    core::log::debug(kLogTarget, "Claude Code finished", {{"exit_code", static_cast<long long>(code)}, {"stderr_len", stderr_text.size()}});
    if (!stderr_text.empty() && o.base_env.empty() && o.extra_env.empty() && !o.sensitive && !o.sensitive_keys)
        core::log::debug(kLogTarget, "Claude stderr", {{"stderr", redactor.redact(stderr_text)}});
    if (reader.is_error) {
        note_error(reader, o);
        if (o.events) o.events->send(cli::StreamEvent{cli::stream::Error{reader.text}});
        co_return fail(Error::refusal("Claude Code returned error: " + reader.text));
    }
    if (code == 0 || !reader.text.empty()) {
        core::log::info(kLogTarget, "Claude Code completed",
                        {{"exit_code", static_cast<long long>(code)},
                         {"cost_usd", reader.total_cost_usd},
                         {"session_id", reader.session_id.value_or("none")}});
        co_return std::move(reader).into_result(code);
    }
    // Standard error may echo a key the run was given: it is stored and shown, so it is redacted.
    co_return fail(Error::refusal("Claude Code exited with code " + std::to_string(code) + ": " +
                                  redactor.redact(stderr_text)));
}

}  // namespace

core::Task<Result<cli::CliResult>> run_steerable(core::process::Command cmd, Clock::time_point started,
                                                 const cli::CliOptions& o, cli::SteerReceiver steer,
                                                 std::optional<std::string> expected,
                                                 const redaction::Redactor& redactor, RunClocks clocks) {
    cmd.arg("--input-format").arg("stream-json").arg("--replay-user-messages");
    auto ex = co_await core::asio::this_coro::executor;
    auto started_child = co_await start_child(cmd, o, "Invoking Claude Code with steering");
    if (!started_child) co_return fail(std::move(started_child.error()));
    auto child = std::move(*started_child);
    auto in = child->take_stdin();
    if (!in) co_return fail("claude stdin missing");
    auto first = co_await user_line(o.prompt, o.images);
    if (!first) co_return fail(std::move(first.error()));
    if (auto written = co_await write_all(*in, *first); !written) co_return fail(std::move(written.error()));
    auto tail = cli::stderr_tail(child->take_stderr(), redactor);
    auto sources = start_sources(ex, *child->take_stdout(), clocks.tick);
    steer.watch(sources.ready);

    TurnReader reader(started);
    reader.expected = expected;
    reader.timing.spawn_ms = ms_since(started);
    reader.timing.spawned = true;
    const auto interrupt_after = std::chrono::seconds(cli::env_secs("WORLD_STEER_INTERRUPT_SECS", 180));
    const auto hang_after = std::chrono::seconds(cli::env_secs("WORLD_TOOL_HANG_SECS", 900));
    const auto wait_secs = cli::env_secs("WORLD_BACKGROUND_WAIT_SECS", 1200);
    const std::optional<Clock::duration> background_wait =
        wait_secs == 0 ? std::nullopt : std::optional<Clock::duration>(std::chrono::seconds(wait_secs));
    SteerState state(o.max_turns);
    std::vector<std::string> texts;
    bool finished = false;
    std::minstd_rand pick(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()));

    auto write = [&](std::string text, bool interrupt) -> core::Task<Result<void>> {
        co_return co_await state.write(*in, std::move(text), interrupt);
    };

    // Each step handles one item of one source; none when that source had nothing.
    enum class Step { Idle, Next, End };
    std::optional<Error> failure;

    auto on_line = [&]() -> core::Task<Step> {
        auto item = sources.out.try_recv();
        if (!item) co_return sources.out.ended() ? Step::End : Step::Idle;
        if (item->error) {
            failure = std::move(*item->error);
            co_return Step::End;
        }
        auto value = parsed(*item->line);
        if (!value) co_return Step::Next;
        state.track(*value);
        bool ended = reader.feed(*value, events_of(o));
        if (auto refused = refusal(reader, o)) {
            cli::close_steers(steer);
            co_await kill_and_wait(*child);
            failure = std::move(*refused);
            co_return Step::End;
        }
        if (!ended) co_return Step::Next;
        if (reader.is_error) co_return Step::End;
        if (!core::text::is_blank(reader.text)) texts.push_back(reader.text);
        while (auto queued = steer.try_recv()) {
            if (auto r = co_await write(queued->text, false); !r) {
                failure = std::move(r.error());
                co_return Step::End;
            }
            queued->answer(true);
        }
        if (state.written > state.replayed) co_return Step::Next;
        auto& bg = state.background;
        auto now = Clock::now();
        if (!background_wait || bg.tasks.empty() || bg.stop || (bg.max_turns && bg.turns >= *bg.max_turns)) {
            bg.wait_start.reset();
            bg.turn_end.reset();
            finished = true;
            co_return Step::End;
        }
        if (!bg.wait_start) bg.wait_start = now;
        bg.turn_end = now;
        bg.reminded = false;
        core::log::info(kLogTarget, "Claude turn ended with background tasks running, keeping the run open");
        co_return Step::Next;
    };

    auto on_steer = [&]() -> core::Task<Step> {
        auto message = steer.try_recv();
        if (!message) co_return Step::Idle;
        auto oldest = state.open_tools.oldest(Clock::now());
        bool interrupt = message->interrupt || (oldest && *oldest >= interrupt_after);
        auto r = co_await write(message->text, interrupt);
        message->answer(r.has_value());
        if (!r) {
            failure = std::move(r.error());
            co_return Step::End;
        }
        core::log::info(kLogTarget, "Steered running Claude session", {{"interrupt", interrupt}});
        co_return Step::Next;
    };

    auto on_tick = [&]() -> core::Task<Step> {
        if (!sources.ticks.try_recv()) co_return Step::Idle;
        while (sources.ticks.try_recv()) {
        }
        auto now = Clock::now();
        auto oldest = state.open_tools.oldest(now);
        if (oldest && hang_after.count() != 0 && *oldest >= hang_after) {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(*oldest).count();
            core::log::warn(kLogTarget, "Claude tool call looks stuck, interrupting", {{"secs", secs}});
            auto r = co_await write("[runtime] A tool call ran for " + std::to_string(secs / 60) +
                                        " minutes without finishing, so it was stopped. Do not run it again the same "
                                        "way: add a timeout, or run it in the background and poll it. Then carry on "
                                        "with the task.",
                                    true);
            if (!r) {
                failure = std::move(r.error());
                co_return Step::End;
            }
        }
        if (auto note = state.background.note(now, background_wait)) {
            core::log::info(kLogTarget, "Asking Claude to finish after its background tasks");
            if (auto r = co_await write(*note, false); !r) {
                failure = std::move(r.error());
                co_return Step::End;
            }
        }
        co_return Step::Next;
    };

    for (bool running = true; running;) {
        // Whichever source is tried first changes every round, so none starves the others.
        auto first = pick() % 3;
        Step step = Step::Idle;
        for (unsigned k = 0; k < 3 && step == Step::Idle; ++k) {
            switch ((first + k) % 3) {
                case 0: step = co_await on_line(); break;
                case 1: step = co_await on_steer(); break;
                default: step = co_await on_tick(); break;
            }
        }
        if (step == Step::End) running = false;
        else if (step == Step::Idle) co_await sources.ready->wait();
    }
    if (failure) co_return fail(std::move(*failure));

    cli::close_steers(steer);
    in.reset();
    if (state.interrupted) core::log::info(kLogTarget, "Claude session was interrupted and resumed");
    if (finished) {
        core::spawn(ex, reap(child, std::move(sources.out), o.job.uid, clocks.reap_grace), "claude reaper");
        reader.text = joined_texts(texts);
        co_return std::move(reader).into_result(0);
    }
    auto exit = co_await child->wait();
    if (!exit) co_return fail(std::move(exit.error()));
    auto code = exit_code(*exit);
    if (reader.is_error) {
        note_error(reader, o);
        if (o.events) o.events->send(cli::StreamEvent{cli::stream::Error{reader.text}});
        co_return fail(Error::refusal("Claude Code returned error: " + reader.text));
    }
    if (!texts.empty()) {
        reader.text = joined_texts(texts);
        co_return std::move(reader).into_result(code);
    }
    co_return fail(Error::refusal("Claude Code exited with code " + std::to_string(code) + ": " +
                                  std::string(core::text::trim(tail->text()))));
}

namespace {

core::Task<Result<cli::CliResult>> run_inner(cli::CliOptions& o, const std::optional<std::filesystem::path>& mcp_file,
                                             const detect::Launch& launch, RunClocks clocks) {
    auto started = Clock::now();
    std::vector<std::string> secrets;
    auto cmd = command(o, mcp_file, launch, &secrets);
    if (!cmd) co_return fail(std::move(cmd.error()));
    auto expected = expected_mode(o, launch);
    auto base = o.redactor();
    auto values = base.secrets();
    values.insert(values.end(), secrets.begin(), secrets.end());
    redaction::Redactor redactor(values);
    if (auto rx = o.steer.take())
        co_return co_await run_steerable(std::move(*cmd), started, o, std::move(*rx), expected, redactor, clocks);
    if (!o.lean) {
        // Nobody steers this run, but it still gets the stuck-tool watch and the background wait.
        auto [tx, rx] = cli::SteerChannel::make();
        auto result = co_await run_steerable(std::move(*cmd), started, o, std::move(rx), expected, redactor, clocks);
        (void)tx;
        co_return result;
    }
    co_return co_await run_one_shot(std::move(*cmd), started, o, expected, redactor, clocks);
}

}  // namespace

core::Task<Result<cli::CliResult>> run_timed(cli::CliOptions options, RunClocks clocks) {
    if (core::text::trim_start(options.model).starts_with('-'))
        co_return fail(Error::refusal("model names cannot start with a dash"));
    auto launch = co_await prepare(options);
    if (!launch) co_return fail(std::move(launch.error()));
    std::optional<TempMcpConfig> mcp_file;
    if (options.mcp_config) {
        auto written = co_await write_mcp_config_temp_file(options.job, *options.mcp_config);
        if (!written) co_return fail(std::move(written.error()));
        mcp_file.emplace(std::move(*written));
    }
    std::optional<std::filesystem::path> mcp_path;
    if (mcp_file) mcp_path = mcp_file->path();
    auto result = co_await run_inner(options, mcp_path, *launch, clocks);
    co_return result;
}

}  // namespace nubo::claude
