// The outbox journal: what a restarted runner sends again, and what it keeps private.
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

namespace nubo::remote_runner::outbox {
namespace {

namespace fs = std::filesystem;
const Uuid kLease = core::parse_uuid("11111111-0000-4000-8000-111111111111").value();

// Takes every batch and keeps its texts in order.
struct Recorder final : Deliver {
    std::mutex mutex;  // guards texts
    std::vector<std::string> texts;
    std::atomic<bool> down{false};
    core::Task<Receipt> deliver(const Uuid&, const Entry& entry) override {
        if (down.load()) co_return Failed{Error("connection refused")};
        std::string joined;
        if (entry.is_completion()) joined = "completion:" + std::get<1>(entry.body).output;
        else
            for (const auto& e : std::get<0>(entry.body)) joined += e.text + ";";
        std::lock_guard g(mutex);
        texts.push_back(joined);
        co_return Delivered{};
    }
    std::vector<std::string> seen() {
        std::lock_guard g(mutex);
        return texts;
    }
};

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string event_line(int i) {
    return R"({"type":"events","events":[{"kind":"text","tool":null,"text":"e)" + std::to_string(i) + R"("}]})" "\n";
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(OutboxJournal, ARestartSendsTheLinesAfterTheMark) {
    struct Case {
        const char* mark;
        std::vector<std::string> sent;
    } cases[] = {
        {"3", {"e3;e4;"}},
        {" 3\n", {"e3;e4;"}},
        {"x", {"e0;e1;e2;e3;e4;"}},
        {"5", {}},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        fs::create_directories(root.path() / "outbox");
        auto journal = root.path() / "outbox" / (core::to_string(kLease) + ".jsonl");
        std::string lines;
        for (int i = 0; i < 5; ++i) lines += event_line(i);
        write_file(journal, lines);
        write_file(root.path() / "outbox" / (core::to_string(kLease) + ".sent"), c.mark);
        write_file(root.path() / "outbox" / "notes.jsonl", event_line(9));

        core::asio::io_context io;
        auto recorder = std::make_shared<Recorder>();
        auto outbox = Outbox::open(io.get_executor(), root.path(), recorder);
        ASSERT_TRUE(outbox) << outbox.error().what();
        io.run_for(std::chrono::seconds(2));
        EXPECT_EQ(recorder->seen(), c.sent) << c.mark;
        EXPECT_FALSE(fs::exists(journal)) << c.mark;
        EXPECT_TRUE(fs::exists(root.path() / "outbox" / "notes.jsonl"));
    }
}

TEST(OutboxJournal, ALaneJournalsPrivatelyAndDeliversInOrderOnceNuboIsBack) {
    testing::TempDir root;
    core::asio::io_context io;
    auto recorder = std::make_shared<Recorder>();
    recorder->down = true;
    auto outbox = Outbox::open(io.get_executor(), root.path(), recorder).value();
    EXPECT_EQ(mode_of(root.path() / "outbox"), 0700u);

    auto lane = outbox.lane(kLease);
    lane.push({"text", std::nullopt, "a"});
    lane.push({"usage", std::nullopt, "u1"});
    lane.push({"usage", std::nullopt, "u2"});
    runners::RunnerCompletion done;
    done.output = "fin";
    done.workspace_key = "agents/a";
    bool acknowledged = false;
    core::spawn(io.get_executor(), [](Lane lane, runners::RunnerCompletion done, bool& ack) -> core::Task<void> {
        co_await lane.complete(std::move(done));
        ack = true;
    }(lane, done, acknowledged));
    io.run_for(std::chrono::milliseconds(300));

    auto journal = outbox.dir() / (core::to_string(kLease) + ".jsonl");
    EXPECT_EQ(mode_of(journal), 0600u);
    std::ifstream in(journal);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(outbox.finishing(), std::vector<Uuid>{kLease});
    EXPECT_FALSE(acknowledged);

    recorder->down = false;
    core::spawn(io.get_executor(), outbox.flush(std::chrono::seconds(5)));
    io.run_for(std::chrono::seconds(2));
    // The older usage no longer waits once a newer one came; the completion goes last.
    auto seen = recorder->seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"a;u2;", "completion:fin"}));
    EXPECT_TRUE(acknowledged);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(outbox.finishing().empty());
}

TEST(OutboxDelivery, AnswersCountAsTheLaneNeeds) {
    struct Case {
        unsigned status;
        std::size_t completion;  // index of the Receipt alternative
        std::size_t events;
    } cases[] = {{200, 0, 0}, {204, 0, 0}, {404, 1, 1}, {409, 1, 1}, {401, 1, 1},
                 {400, 2, 2}, {403, 2, 2}, {413, 2, 2}, {422, 2, 2}, {429, 3, 2}, {503, 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(completion_receipt(c.status).index(), c.completion) << c.status;
        EXPECT_EQ(events_receipt(c.status).index(), c.events) << c.status;
    }
    EXPECT_EQ(std::get<Refused>(completion_receipt(422)).reason, "runner completion returned 422 Unprocessable Entity");
    EXPECT_EQ(std::get<Failed>(completion_receipt(429)).error.what(), "runner completion returned 429 Too Many Requests");
    EXPECT_EQ(std::get<Refused>(events_receipt(429)).reason, "runner events returned 429 Too Many Requests");
}

TEST(OutboxJournal, KeepsAJournalItCannotReadAndDeliversTheWholeLinesOfATornOne) {
    testing::TempDir root;
    auto dir = root.path() / "outbox";
    fs::create_directories(dir);
    const Uuid locked = core::parse_uuid("11111111-0000-4000-8000-222222222222").value();
    auto torn = dir / (core::to_string(kLease) + ".jsonl");
    write_file(torn, event_line(0) + event_line(1) + R"({"type":"events","events":[{"kind":"te)");
    write_file(dir / (core::to_string(kLease) + ".sent"), "x");
    auto unreadable = dir / (core::to_string(locked) + ".jsonl");
    write_file(unreadable, event_line(5));
    fs::permissions(unreadable, fs::perms::none);
    bool as_root = ::geteuid() == 0;

    testing::LogCapture logs;
    core::asio::io_context io;
    auto recorder = std::make_shared<Recorder>();
    auto outbox = Outbox::open(io.get_executor(), root.path(), recorder);
    ASSERT_TRUE(outbox);
    io.run_for(std::chrono::seconds(1));
    auto seen = recorder->seen();
    if (as_root) {
        ASSERT_EQ(seen.size(), 2u);
    } else {
        EXPECT_EQ(seen, std::vector<std::string>{"e0;e1;"});
        EXPECT_TRUE(fs::exists(unreadable));
        EXPECT_EQ(logs.with_message("Could not read a runner outbox journal, keeping it").size(), 1u);
    }
    EXPECT_FALSE(fs::exists(torn));
    if (fs::exists(unreadable)) fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
}

// Answers each batch with the next receipt of its script, then Delivered.
struct Scripted final : Deliver {
    std::mutex mutex;  // guards script and posts
    std::deque<Receipt> script;
    std::vector<bool> posts;  // whether each post was a completion
    core::Task<Receipt> deliver(const Uuid&, const Entry& entry) override {
        std::lock_guard g(mutex);
        posts.push_back(entry.is_completion());
        if (script.empty()) co_return Delivered{};
        auto next = std::move(script.front());
        script.pop_front();
        co_return next;
    }
};

core::Task<void> complete_then_mark(Lane lane, bool& acknowledged) {
    runners::RunnerCompletion done;
    co_await lane.complete(std::move(done));
    acknowledged = true;
}

// Flushing cuts the lane's pauses short.
core::Task<void> keep_flushing(Outbox outbox) {
    for (int i = 0; i < 100; ++i) co_await outbox.flush(std::chrono::milliseconds(20));
}

TEST(OutboxLane, StaleAndRefusedUpdatesEndWithTheirWarnings) {
    struct Case {
        const char* name;
        std::vector<Receipt> script;
        bool with_event;
        const char* warning;
        std::size_t posts;
    };
    auto times = [](std::size_t n, Receipt r) { return std::vector<Receipt>(n, r); };
    std::vector<Case> cases = {
        {"stale completion", {Gone{}}, false, "Runner completion was stale", 1},
        {"refused events", times(12, Refused{"runner events returned 422 Unprocessable Entity"}), true,
         "Nubo kept refusing a runner update, dropping it", 13},
        {"refused completion", times(12, Refused{"runner completion returned 413 Payload Too Large"}), false,
         "Nubo kept refusing a runner update, dropping it", 12},
    };
    // Failures in between do not reset the refusals.
    cases[1].script.insert(cases[1].script.begin() + 3, Failed{Error("connection reset")});
    cases[1].posts = 14;
    for (auto& c : cases) {
        testing::LogCapture logs{std::string(kLogTarget)};
        testing::TempDir root;
        core::asio::io_context io;
        auto scripted = std::make_shared<Scripted>();
        scripted->script.assign(c.script.begin(), c.script.end());
        auto outbox = Outbox::open(io.get_executor(), root.path(), scripted).value();
        auto lane = outbox.lane(kLease);
        if (c.with_event) lane.push({"text", std::nullopt, "hello"});
        bool acknowledged = false;
        core::spawn(io.get_executor(), complete_then_mark(lane, acknowledged));
        core::spawn(io.get_executor(), keep_flushing(outbox));
        io.run_for(std::chrono::seconds(3));
        EXPECT_TRUE(acknowledged) << c.name;
        EXPECT_TRUE(outbox.finishing().empty()) << c.name;
        EXPECT_EQ(scripted->posts.size(), c.posts) << c.name;
        auto warned = logs.with_message(c.warning);
        ASSERT_EQ(warned.size(), 1u) << c.name;
        if (c.script.size() > 1) {
            EXPECT_EQ(warned[0].fields["attempts"], "12") << c.name;
            EXPECT_EQ(warned[0].fields["completion"], c.with_event ? "false" : "true") << c.name;
        }
        EXPECT_FALSE(fs::exists(outbox.dir() / (core::to_string(kLease) + ".jsonl"))) << c.name;
    }
}

TEST(OutboxDelivery, PostsEventsWithSortedKeysAndRepairsTextThatIsNotUtf8) {
    std::string broken = "a\xC3\x28z";
    testing::FakeNubo nubo([](const testing::Seen&, std::size_t) { return testing::FakeNubo::answer(200); });
    testing::TempDir root;
    auto& io = testing::test_io();
    io.restart();
    auto outbox = Outbox::open(io.get_executor(), root.path(), api_deliverer(nubo.api())).value();
    auto lane = outbox.lane(kLease);
    lane.push({"tool", std::string("sh\xC3\x28"), broken});
    runners::RunnerCompletion done;
    done.output = broken;
    done.workspace_key = "agents/a";
    testing::run_task(lane.complete(done));

    auto seen = nubo.seen();
    ASSERT_EQ(seen.size(), 2u);
    auto base = "/api/runner/leases/" + core::to_string(kLease);
    EXPECT_EQ(seen[0].target, base + "/events");
    EXPECT_EQ(seen[0].body, "{\"events\":[{\"kind\":\"tool\",\"text\":\"a\xEF\xBF\xBD(z\",\"tool\":\"sh\xEF\xBF\xBD(\"}]}");
    EXPECT_EQ(seen[1].target, base + "/complete");
    EXPECT_EQ(nlohmann::json::parse(seen[1].body)["output"], "a\xEF\xBF\xBD(z");
}

}  // namespace
}  // namespace nubo::remote_runner::outbox
