// The outbox journal: what a restarted runner sends again, and what it keeps private.
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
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
                 {400, 2, 2}, {403, 2, 2}, {422, 3, 2}, {429, 3, 2}, {503, 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(completion_receipt(c.status).index(), c.completion) << c.status;
        EXPECT_EQ(events_receipt(c.status).index(), c.events) << c.status;
    }
    EXPECT_EQ(std::get<Failed>(completion_receipt(422)).error.what(), "runner completion returned 422 Unprocessable Entity");
    EXPECT_EQ(std::get<Refused>(events_receipt(429)).reason, "runner events returned 429 Too Many Requests");
}

}  // namespace
}  // namespace nubo::remote_runner::outbox
