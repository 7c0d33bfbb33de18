// Files through the relay: local files named by show_media are vetted, uploaded and replaced by
// their ids, get_upload saves into the media folder, and every refusal reaches the agent.
#include "agent/src/remote_runner/media.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/crypto/encoding.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>

namespace nubo::remote_runner::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeNubo;
using testing::run_task;
using testing::TempDir;

const Uuid kLease = core::parse_uuid("1e000000-0000-4000-8000-000000000002").value();
const std::string kPng("\x89PNG\r\n\x1a\nrest of it", 18);

json call(std::string tool, json arguments) {
    return {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

std::string refusal_text(const std::optional<json>& answer) {
    if (!answer || !answer->contains("result") || !(*answer)["result"].value("isError", false)) return "<no refusal>";
    return (*answer)["result"]["content"][0]["text"];
}

struct Folders {
    TempDir work, media, elsewhere;
    std::vector<fs::path> both() const { return {work.path(), media.path()}; }
};

TEST(RelayMedia, ShowMediaUploadsLocalFilesAndRefusesWhatItMayNotRead) {
    Folders f;
    f.work.write("shot.png", kPng);
    f.work.write("notes.txt", "plain words");
    f.elsewhere.write("secret.png", kPng);
    fs::create_symlink(f.elsewhere.path() / "secret.png", f.work.path() / "link.png");
    std::atomic<int> uploads{0};
    FakeNubo nubo([&](const auto&, std::size_t) { return FakeNubo::answer(200, json{{"id", "up-" + std::to_string(uploads++)}}.dump()); });
    auto api = nubo.api();
    Relay relay{api, kLease, "tok", f.both()};

    auto outside = [](const std::string& p) {
        return p + " is outside your work folder and the folder the browser and screen tools save to";
    };
    struct Case {
        const char* name;
        json files;
        std::string refusal;
    } cases[] = {
        {"nine at once", json(std::vector<std::string>(9, "shot.png")), "show at most 8 at a time"},
        {"a link out of the work folder", json::array({"link.png"}), outside("link.png")},
        {"a parent step out", json::array({" ../" + f.elsewhere.path().filename().string() + "/secret.png"}),
         outside("../" + f.elsewhere.path().filename().string() + "/secret.png")},
        {"missing", json::array({"gone.png"}), "gone.png does not exist"},
        {"a folder", json::array({"."}), ". is not a file"},
        {"not media", json::array({"notes.txt"}),
         (f.work.path() / "notes.txt").string() + ": only PNG, JPEG, GIF, WebP, MP4, MOV, WebM and GLB files can be shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = call("show_media", {{"files", c.files}});
        EXPECT_EQ(refusal_text(run_task(answer_on_device(relay, request))), c.refusal);
    }
    EXPECT_TRUE(nubo.seen().empty()) << "nothing is uploaded before a refusal";

    // A number in the list is skipped; the media folder counts as the job's too.
    auto shown = f.media.write("x.png", kPng);
    auto request = call("show_media", {{"files", json::array({"shot.png", 7, shown})}, {"upload_ids", json::array({"old"})}});
    EXPECT_EQ(run_task(answer_on_device(relay, request)), std::nullopt);
    EXPECT_EQ(request["params"]["arguments"], json({{"upload_ids", {"old", "up-0", "up-1"}}}));
    auto seen = nubo.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/runner/leases/" + core::to_string(kLease) + "/media?name=shot.png");
    EXPECT_EQ(seen[0].header("authorization"), "RunnerMcp tok");
    EXPECT_TRUE(seen[0].gzipped);
    EXPECT_EQ(seen[0].body, kPng);
}

TEST(RelayMedia, CanvasItemsAreUploadedOneByOne) {
    Folders f;
    f.work.write("a.png", kPng);
    FakeNubo nubo([](const auto&, std::size_t) { return FakeNubo::answer(200, R"({"id":"u1"})"); });
    auto api = nubo.api();
    Relay relay{api, kLease, "tok", f.both()};

    auto many = json::array();
    for (int i = 0; i < 25; ++i) many.push_back({{"file", "a.png"}});
    auto too_many = call("create_canvas", {{"items", many}});
    EXPECT_EQ(refusal_text(run_task(answer_on_device(relay, too_many))), "place at most 24 files at a time");
    auto not_path = call("canvas_add_items", {{"items", {{{"file", "a.png"}}, {{"file", 3}, {"note", " "}}}}});
    EXPECT_EQ(refusal_text(run_task(answer_on_device(relay, not_path))), "file is a path");

    auto placed = call("canvas_add_items", {{"items", {{{"file", "a.png"}, {"x", 1}}, {{"text", "hi"}}}}});
    EXPECT_EQ(run_task(answer_on_device(relay, placed)), std::nullopt);
    EXPECT_EQ(placed["params"]["arguments"]["items"], json({{{"upload_id", "u1"}, {"x", 1}}, {{"text", "hi"}}}));
}

TEST(RelayMedia, GetUploadSavesIntoTheMediaFolder) {
    Folders f;
    const std::string id = "0a000000-0000-4000-8000-0000000000aa";
    FakeNubo nubo([](const auto&, std::size_t) {
        return FakeNubo::answer(200, json{{"data_base64", core::crypto::base64_encode(std::string("hello"))},
                                          {"name", "../../report.txt"},
                                          {"mime", "text/plain"}}
                                         .dump());
    });
    auto api = nubo.api();
    Relay relay{api, kLease, "tok", f.both()};

    auto request = call("get_upload", {{"upload_id", "  upload:" + id + " "}});
    auto answer = run_task(answer_on_device(relay, request));
    ASSERT_TRUE(answer);
    std::string text = (*answer)["result"]["content"][0]["text"];
    EXPECT_FALSE((*answer)["result"].contains("isError")) << text;
    ASSERT_EQ(nubo.targets(), std::vector<std::string>{"/api/runner/leases/" + core::to_string(kLease) + "/uploads/" + id});
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(f.media.path())) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u) << "no temporary file is left";
    EXPECT_EQ(saved[0].parent_path(), f.media.path());
    EXPECT_TRUE(saved[0].filename().string().starts_with(id + "-"));
    std::ifstream in(saved[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
    EXPECT_EQ(text, "Saved ../../report.txt (text/plain, 5 bytes) to " + saved[0].string());

    struct Case {
        const char* name;
        std::string upload;
        std::vector<fs::path> folders;
        std::string refusal;
    } cases[] = {
        {"space after the prefix", "upload: " + id, f.both(), "\"upload: " + id + "\" is not an upload id"},
        {"no media folder", id, {f.work.path()},
         "this job has no media folder to save into: get_upload works only in quests on your owner's own device, not "
         "on cloud runners"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay r{api, kLease, "tok", c.folders};
        auto refused = call("get_upload", {{"upload_id", c.upload}});
        EXPECT_EQ(refusal_text(run_task(answer_on_device(r, refused))), c.refusal);
    }
    EXPECT_EQ(nubo.seen().size(), 1u) << "refusals make no request";
}

TEST(RelayMedia, PruneDeletesFilesOlderThanADay) {
    TempDir dir;
    auto now = fs::file_time_type::clock::now();
    auto old_file = dir.write("old.png", "x"), day_file = dir.write("day.png", "x");
    fs::last_write_time(old_file, now - std::chrono::hours(24) - std::chrono::seconds(5));
    fs::last_write_time(day_file, now - std::chrono::hours(24) + std::chrono::seconds(5));
    prune(dir.path());
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(day_file));
}

}  // namespace
}  // namespace nubo::remote_runner::media
