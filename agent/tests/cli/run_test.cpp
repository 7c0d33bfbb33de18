// One request to a back-end: its checks, the direct path, the stop-and-resume loop that passes
// messages into back-ends that cannot take them while they work, compaction first, and steering.
#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/cli/run.hpp"

#include "agent/tests/support/children.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace nubo::cli {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A back-end launcher in the shape of the real ones, for the fake program: the scenario comes in
// as the model, and its JSON lines become stream events and the result.
Dispatcher fake_program(std::string log_dir) {
    return [log_dir](CliOptions o, std::string) -> core::Task<Result<CliResult>> {
        auto ex = co_await core::asio::this_coro::executor;
        auto c = job_command(o.job, testing::fixture("fake_backend.sh"));
        c.arg(o.model).arg(o.prompt).arg(o.session_id.value_or("")).arg(log_dir);
        c.folder = o.workspace.string();
        if (auto configured = configure_child_environment(o.job, c, o.child_environment()); !configured)
            co_return fail(configured.error());
        auto child = core::process::spawn(ex, c);
        if (!child) co_return fail(child.error());
        child->kill_on_drop(true);
        const EventSender* events = o.events ? &*o.events : nullptr;
        note_spawn(o.job, events, static_cast<std::uint32_t>(child->pid()));
        auto out = std::move(*child->take_stdout());
        CliResult result;
        std::string buffer;
        for (;;) {
            boost::system::error_code ec;
            auto n = co_await core::asio::async_read_until(out, core::asio::dynamic_buffer(buffer), '\n',
                                                          core::asio::redirect_error(core::asio::use_awaitable, ec));
            if (ec) break;
            auto line = nlohmann::json::parse(buffer.substr(0, n - 1));
            buffer.erase(0, n);
            auto send = [&](StreamEvent e) {
                if (events) events->send(std::move(e));
            };
            if (line.contains("result")) {
                result.output = line["result"];
                if (std::string s = line.value("session", ""); !s.empty()) result.session_id = s;
            } else if (line.contains("session")) {
                send(stream::SessionStarted{line["session"]});
            } else if (line.contains("text")) {
                send(stream::Text{line["text"]});
            } else if (line.contains("tool")) {
                send(stream::ToolCall{line["tool"], ""});
            }
        }
        auto exit = co_await child->wait();
        if (!exit) co_return fail(exit.error());
        if (!exit->success()) co_return fail("the fake back-end did not finish");
        co_return result;
    };
}

std::vector<std::string> prompts_in(const TempDir& log) {
    std::ifstream in(log / "prompts");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> out;
    std::string all = text.str(), sep = "\n----\n";
    for (std::size_t at = 0, next; (next = all.find(sep, at)) != std::string::npos; at = next + sep.size())
        out.push_back(all.substr(at, next - at));
    return out;
}

struct Steered {
    Result<CliResult> result = fail("not run");
    std::vector<bool> acks;
    std::vector<StreamEvent> events;
};

// Runs the request and, once the program shows it is at work, passes the messages in.
Steered run_steered(CliOptions options, std::string backend, Dispatcher dispatcher, std::vector<std::string> messages,
                    RunTimings timings = {}) {
    return testing::run_task([](CliOptions options, std::string backend, Dispatcher dispatcher,
                                std::vector<std::string> messages, RunTimings timings) -> core::Task<Steered> {
        auto ex = co_await core::asio::this_coro::executor;
        auto steer = SteerChannel::make();
        auto events = EventChannel::make();
        options.steer = SteerSlot(std::move(steer.second));
        options.events = events.first;
        auto state = std::make_shared<Steered>();
        auto finished = std::make_shared<core::Notify>();
        core::spawn(ex, [](CliOptions options, std::string backend, Dispatcher d, RunTimings t, std::shared_ptr<Steered> state,
                           std::shared_ptr<core::Notify> finished) -> core::Task<void> {
            state->result = co_await run(std::move(options), std::move(backend), std::move(d), t);
            finished->notify_one();
        }(std::move(options), backend, dispatcher, timings, state, finished));
        for (;;) {
            auto e = co_await events.second.recv();
            if (!e) break;
            state->events.push_back(*e);
            if (std::holds_alternative<stream::Text>(*e) || std::holds_alternative<stream::ToolCall>(*e)) break;
        }
        auto acks = std::make_shared<std::vector<bool>>(messages.size());
        auto answered = std::make_shared<core::Notify>();
        auto left = std::make_shared<std::size_t>(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            core::spawn(ex, [](SteerSender tx, std::string text, std::shared_ptr<std::vector<bool>> acks, std::size_t i,
                               std::shared_ptr<std::size_t> left, std::shared_ptr<core::Notify> answered) -> core::Task<void> {
                (*acks)[i] = co_await deliver(tx, std::move(text), false);
                if (--*left == 0) answered->notify_one();
            }(steer.first, messages[i], acks, i, left, answered));
        }
        if (!messages.empty()) co_await answered->wait();
        co_await finished->wait();
        while (auto e = events.second.try_recv()) state->events.push_back(*e);
        state->acks = *acks;
        co_return std::move(*state);
    }(std::move(options), std::move(backend), std::move(dispatcher), std::move(messages), timings));
}

CliOptions request(const TempDir& workspace, std::string scenario) {
    CliOptions o;
    o.workspace = workspace.path();
    o.model = std::move(scenario);
    o.prompt = "first-turn";
    return o;
}

struct NoJobUser {
    ScopedEnv uid{"WORLD_RUNNER_JOB_UID", std::nullopt}, gid{"WORLD_RUNNER_JOB_GID", std::nullopt};
};

TEST(CliRun, TwoMessagesInOneAttemptResumeTheSessionAsOnePrompt) {
    NoJobUser none;
    TempDir log, workspace;
    auto seen = run_steered(request(workspace, "announce"), "cursor", fake_program(log.path().string()),
                            {"first", "second"});
    ASSERT_TRUE(seen.result) << seen.result.error().what();
    EXPECT_EQ(seen.acks, (std::vector<bool>{true, true}));
    auto prompts = prompts_in(log);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], "first-turn");
    EXPECT_TRUE(prompts[1] == "first\n\nsecond" || prompts[1] == "second\n\nfirst") << prompts[1];
    EXPECT_EQ(seen.result->output, "answered");
    EXPECT_EQ(seen.result->session_id, "fake-session-1");
    EXPECT_EQ(seen.result->exit_code, 0);
    EXPECT_EQ(seen.result->usage.context_tokens, 0u);
    // The stopped program's child went with it.
    auto started = std::find_if(seen.events.begin(), seen.events.end(),
                                [](const StreamEvent& e) { return std::holds_alternative<stream::ChildStarted>(e); });
    ASSERT_NE(started, seen.events.end());
    EXPECT_EQ(process_start_us(std::get<stream::ChildStarted>(*started).pid), std::nullopt);
}

TEST(CliRun, WithoutASessionMessagesStayPendingAndTheRunStands) {
    NoJobUser none;
    TempDir log, workspace;
    auto seen = run_steered(request(workspace, "silent"), "cursor", fake_program(log.path().string()),
                            {"first", "second"});
    ASSERT_TRUE(seen.result) << seen.result.error().what();
    EXPECT_EQ(seen.acks, (std::vector<bool>{false, false}));
    EXPECT_EQ(prompts_in(log), (std::vector<std::string>{"first-turn"}));
    EXPECT_EQ(seen.result->session_id, std::nullopt);
}

TEST(CliRun, AHungToolCallIsStoppedAndResumedWithANote) {
    NoJobUser none;
    ScopedEnv hang("WORLD_TOOL_HANG_SECS", "1");
    testing::LogCapture logs("nubo_agent::cli");
    TempDir log, workspace;
    auto seen = run_steered(request(workspace, "announce-tool"), "cursor", fake_program(log.path().string()), {},
                            RunTimings{std::chrono::milliseconds(50)});
    ASSERT_TRUE(seen.result) << seen.result.error().what();
    auto prompts = prompts_in(log);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1],
              "[The step you were running was stopped so you could read this. Do not run it again the same way; add "
              "a timeout or run it in the background and check on it.]\n\n[runtime] A tool call ran for 0 minutes "
              "without finishing, so it was stopped. Do not run it again the same way: add a timeout, or run it in "
              "the background and poll it. Then carry on with the task.");
    EXPECT_EQ(logs.with_message("Tool call looks stuck, stopping to resume").size(), 1u);
}

// A stand-in back-end without a program: it answers from a script of results, passing messages in
// itself, and remembers what each attempt was asked.
struct Scripted {
    struct Answer {
        Result<CliResult> result;
        std::optional<std::string> message;  // passed in while the attempt runs
    };
    std::vector<Answer> answers;
    std::shared_ptr<std::vector<CliOptions>> asked = std::make_shared<std::vector<CliOptions>>();
    std::shared_ptr<std::vector<bool>> steered = std::make_shared<std::vector<bool>>();  // held a receiver
    std::shared_ptr<std::optional<SteerSender>> sender = std::make_shared<std::optional<SteerSender>>();

    Dispatcher dispatcher() {
        return [answers = answers, asked = asked, steered = steered, sender = sender](
                   CliOptions o, std::string) -> core::Task<Result<CliResult>> {
            std::size_t n = asked->size();
            steered->push_back(o.steer.is_set());
            asked->push_back(o);
            const auto& a = answers.at(n);
            if (a.message && *sender) (*sender)->send(Steer{*a.message, AckChannel::make().first, false});
            co_return a.result;
        };
    }
};

CliResult answer(std::string output, double cost, std::optional<std::string> session = "s-1") {
    CliResult r;
    r.output = std::move(output);
    r.cost_usd = cost;
    r.session_id = std::move(session);
    r.usage = Usage{10, 1, 2, 99};
    return r;
}

Result<CliResult> run_scripted(Scripted& s, CliOptions o, const std::string& backend) {
    auto [tx, rx] = SteerChannel::make();
    *s.sender = tx;
    o.steer = SteerSlot(std::move(rx));
    auto r = testing::run_task(run(std::move(o), backend, s.dispatcher()));
    s.sender->reset();
    return r;
}

TEST(CliRun, AttemptsFoldIntoOneResult) {
    for (auto [backend, cost] : {std::pair{"cursor", 0.25}, std::pair{"opencode", 0.55}}) {
        ScopedEnv opencode("WORLD_ENABLE_OPENCODE", "1");
        Scripted s;
        s.answers = {{answer("", 0.10), "a"}, {answer("second", 0.25), "b"}, {answer("third", 0.20), std::nullopt}};
        CliOptions o;
        o.model = "m";
        o.prompt = "p";
        o.images = {"/shot.png"};
        o.rewind_to = "msg-7";
        o.omp_models = "models";
        auto r = run_scripted(s, o, backend);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_DOUBLE_EQ(r->cost_usd, cost) << backend;
        EXPECT_EQ(r->output, "second\n\nthird");
        EXPECT_EQ(r->usage, (Usage{30, 3, 6, 0}));
        ASSERT_EQ(s.asked->size(), 3u);
        const auto& asked = *s.asked;
        EXPECT_EQ(asked[1].prompt, "a");
        EXPECT_EQ(asked[1].session_id, "s-1");
        EXPECT_EQ(asked[0].rewind_to, "msg-7");
        EXPECT_EQ(asked[1].rewind_to, std::nullopt);
        EXPECT_EQ(asked[0].omp_models, std::nullopt);
        EXPECT_EQ(asked[1].images.size(), 1u) << "no attempt had produced output yet";
        EXPECT_TRUE(asked[2].images.empty());
        EXPECT_FALSE((*s.steered)[0]) << "the loop keeps the receiver";
    }
}

TEST(CliRun, AFailedAttemptEndsTheRunAndClosesSteering) {
    Scripted s;
    s.answers = {{fail("program crashed"), std::nullopt}};
    CliOptions o;
    o.model = "m";
    auto r = run_scripted(s, o, "cursor");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "program crashed");
}

TEST(CliRun, ChecksComeFirstAndSomeBackEndsTakeTheDirectPath) {
    Scripted s;
    s.answers = {{answer("x", 0), std::nullopt}, {answer("x", 0), std::nullopt}, {answer("x", 0), std::nullopt}};
    auto with_model = [](std::string model, Approval approval = Approval::Auto, bool lean = false) {
        CliOptions o;
        o.model = std::move(model);
        o.approval = approval;
        o.lean = lean;
        return o;
    };
    ScopedEnv opencode("WORLD_ENABLE_OPENCODE", std::nullopt);
    struct Case {
        CliOptions options;
        std::string backend, error;
    } refused[] = {
        {with_model("  -x"), "claude", "model names cannot start with a dash"},
        {with_model("m"), "opencode",
         "OpenCode is disabled on this device. Switch the agent to another CLI, or have a device admin set "
         "WORLD_ENABLE_OPENCODE=1 and restart the runner."},
        {with_model("m", Approval::ReadOnly), "grok",
         "grok cannot run in read-only mode. Switch this agent to Claude or Codex, or change its approval mode."},
    };
    for (auto& c : refused) {
        auto r = run_scripted(s, c.options, c.backend);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().what(), c.error);
    }
    EXPECT_TRUE(s.asked->empty()) << "nothing starts before the checks pass";

    EXPECT_TRUE(run_scripted(s, with_model("m", Approval::ReadOnly, true), "grok")) << "lean runs are not refused";
    EXPECT_TRUE(run_scripted(s, with_model("m"), "claude"));
    EXPECT_TRUE(s.steered->back()) << "claude steers itself";
    EXPECT_TRUE(testing::run_task(run(with_model("m"), "grok", s.dispatcher())));
    EXPECT_EQ(s.asked->size(), 3u);

    // Without a stand-in, the back-ends that are not part of this build say so.
    auto missing = testing::run_task(run(with_model("m"), "codex"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what(), "Codex runs are not part of this build of nubo-agent yet");
}

TEST(CliRun, CompactionGoesFirstWhenTheSessionContinuesInPlace) {
    testing::LogCapture logs("nubo_agent::cli");
    for (std::string backend : {"omp", "claude"}) {
        Scripted s;
        s.answers = {{answer("", 1.0), std::nullopt}, {answer("done", 0.5), std::nullopt}};
        CliOptions o;
        o.model = "m";
        o.prompt = "go on";
        o.session_id = "s-1";
        o.resume = true;
        o.images = {"/a.png"};
        auto r = testing::run_task(run_compacting(o, backend, true, s.dispatcher()));
        ASSERT_TRUE(r);
        ASSERT_EQ(s.asked->size(), 2u);
        EXPECT_EQ((*s.asked)[0].prompt, "/compact");
        EXPECT_EQ((*s.asked)[0].max_turns, 1u);
        EXPECT_TRUE((*s.asked)[0].images.empty());
        EXPECT_EQ((*s.asked)[1].prompt, "go on");
        EXPECT_DOUBLE_EQ(r->cost_usd, backend == "omp" ? 1.5 : 0.5);
        EXPECT_EQ(r->usage.input_tokens, backend == "omp" ? 20u : 10u);
    }

    Scripted failing;
    failing.answers = {{fail("no compaction"), std::nullopt}, {answer("done", 0.5), std::nullopt}};
    CliOptions o;
    o.model = "m";
    o.session_id = "s-1";
    o.resume = true;
    EXPECT_TRUE(testing::run_task(run_compacting(o, "omp", true, failing.dispatcher())));
    EXPECT_EQ(logs.with_message("Compacting before the next request failed, sending it anyway").size(), 1u);

    for (auto change : {+[](CliOptions& c) { c.fork = true; }, +[](CliOptions& c) { c.rewind_to = "m"; },
                        +[](CliOptions& c) { c.session_id.reset(); }}) {
        Scripted alone;
        alone.answers = {{answer("done", 0), std::nullopt}};
        CliOptions one = o;
        change(one);
        EXPECT_TRUE(testing::run_task(run_compacting(one, "omp", true, alone.dispatcher())));
        EXPECT_EQ(alone.asked->size(), 1u);
    }
}

TEST(Steering, ApprovalModesAndBackEnds) {
    EXPECT_EQ(parse_approval(" read_only "), Approval::ReadOnly);
    EXPECT_EQ(parse_approval("read-only"), Approval::Auto);
    EXPECT_EQ(parse_approval("full"), Approval::Full);
    EXPECT_EQ(parse_approval(std::nullopt), Approval::Auto);
    EXPECT_EQ(approval_name(Approval::ReadOnly), "ReadOnly");
    for (std::string name : {"claude", "cursor", "codex", "omp", "opencode"}) {
        EXPECT_TRUE(steerable(name));
        EXPECT_TRUE(honours_read_only(name));
    }
    for (std::string name : {"grok", "Codex", "acp"}) {
        EXPECT_FALSE(steerable(name));
        EXPECT_FALSE(honours_read_only(name));
    }
}

TEST(Steering, DeliveryAnswers) {
    auto [tx, rx] = SteerChannel::make();
    auto acks = testing::run_task([](SteerSender tx, SteerReceiver rx) -> core::Task<std::vector<bool>> {
        std::vector<bool> out;
        // Nobody answers: false once the wait is over.
        out.push_back(co_await deliver(tx, "silent", false, std::chrono::milliseconds(50)));
        auto queued = rx.try_recv();
        // A message still queued when the conversation closes is answered false.
        auto ack = AckChannel::make();
        std::string text = "queued";
        tx.send(Steer{text, ack.first, false});
        close_steers(rx);
        out.push_back((co_await ack.second.recv()).value_or(true));
        // After the close every message is refused at once.
        out.push_back(co_await deliver(tx, "late", true, std::chrono::seconds(30)));
        co_return out;
    }(tx, std::move(rx)));
    EXPECT_EQ(acks, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace nubo::cli
