// Terminal frames and terminal jobs: their exact writing, and what a reader takes and refuses.
#include "shared/src/terminal/terminal.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace nubo::terminal {
namespace {

TEST(TermFrames, ReadAndWriteEveryKind) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"data":"ls\r","type":"in"})", R"({"type":"in","data":"ls\r"})"},
        {R"({"type":"resize","cols":0,"rows":500})", R"({"type":"resize","cols":0,"rows":500})"},
        {R"({"type":"close"})", R"({"type":"close","reason":null})"},
        {R"({"type":"close","reason":"idle"})", R"({"type":"close","reason":"idle"})"},
        {R"({"type":"hello","cwd":"/w","rows":24,"cols":80})", R"({"type":"hello","cols":80,"rows":24,"cwd":"/w"})"},
        {R"({"type":"out","data":"aGk="})", R"({"type":"out","data":"aGk="})"},
        {R"({"type":"error","message":"m"})", R"({"type":"error","message":"m"})"},
        {R"({"type":"bye","reason":"shell exited"})", R"({"type":"bye","reason":"shell exited"})"},
        {R"({"type":"status","state":"live"})", R"({"type":"status","state":"live","device":null})"},
        {R"({"type":"closed","reason":"idle"})", R"({"type":"closed","reason":"idle"})"},
        {R"({"type":"ping","extra":1})", R"({"type":"ping"})"},
        {R"({"type":"frame","seq":5000000000,"data":"d","width":1280,"height":720})",
         R"({"type":"frame","seq":5000000000,"data":"d","width":1280,"height":720})"},
        {R"({"type":"page","url":"https://x"})", R"({"type":"page","url":"https://x"})"},
        {R"({"type":"idle","reason":"closed"})", R"({"type":"idle","reason":"closed"})"},
        {R"({"type":"mouse","event":"mouseMoved","x":10,"y":2.5})",
         R"({"type":"mouse","event":"mouseMoved","x":10.0,"y":2.5,"modifiers":0})"},
        {R"({"type":"mouse","event":"mouseWheel","x":1,"y":2,"button":"left","clicks":2,"dx":0,"dy":-3.5,"modifiers":4})",
         R"({"type":"mouse","event":"mouseWheel","x":1.0,"y":2.0,"button":"left","clicks":2,"dx":0.0,"dy":-3.5,)"
         R"("modifiers":4})"},
        {R"({"type":"key","event":"keyDown","key":"a","key_code":null,"code":"KeyA"})",
         R"({"type":"key","event":"keyDown","key":"a","code":"KeyA","modifiers":0})"},
        {R"({"type":"paste","text":"t"})", R"({"type":"paste","text":"t"})"},
        {R"({"type":"open","url":"https://x"})", R"({"type":"open","url":"https://x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto frame = TermFrame::parse(c.in);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->to_text(), c.out);
        EXPECT_EQ(frame->to_value(), nlohmann::json::parse(c.out));
        EXPECT_EQ(TermFrame::parse(c.out)->to_text(), c.out);
    }
}

TEST(TermFrames, RefusesWhatDoesNotFit) {
    struct Case {
        const char* in;
        const char* reason;
    } cases[] = {
        {R"({"type":"resize","cols":70000,"rows":24})", "expected an integer from 0 to 65535, found 70000"},
        {R"({"type":"resize","cols":-1,"rows":24})", "expected an integer from 0 to 65535, found -1"},
        {R"({"type":"resize","cols":80.5,"rows":24})", "expected an integer, found 80.5"},
        {R"({"type":"resize","cols":80})", "missing field \"rows\""},
        {R"({"type":"Resize","cols":80,"rows":24})", "unknown variant \"Resize\", expected one of \"in\", \"resize\", "
                                                      "\"close\", \"hello\", \"out\", \"error\", \"bye\", \"status\", "
                                                      "\"closed\", \"ping\", \"frame\", \"page\", \"idle\", \"mouse\", "
                                                      "\"key\", \"paste\", \"open\""},
        {R"({"cols":80,"rows":24})", "missing field \"type\""},
        {R"({"type":null})", "expected a string, found null"},
        {R"({"type":"in","data":"a","data":"b"})", "duplicate field `data`"},
        {R"({"type":"mouse","event":"e","x":1,"y":2,"modifiers":256})", "expected an integer from 0 to 255, found 256"},
        {R"({"type":"mouse","event":"e","x":1,"y":2,"modifiers":null})", "expected an integer, found null"},
        {R"(["resize",80,24])", "expected an object, found an array"},
        {R"({"type":"ping"} {})", "trailing characters after the value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto frame = TermFrame::parse(c.in);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().reason, c.reason);
    }
}

TEST(TermFrames, TerminalJobs) {
    auto job = core::json::read<TerminalJob>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80,"rows":24})");
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->kind, "shell");
    EXPECT_EQ(core::json::to_text(*job),
              R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80,"rows":24,"kind":"shell","agent_id":null})");
    TerminalJob browser = *job;
    browser.kind = "browser";
    browser.agent_id = browser.task_id = job->id;
    auto text = core::json::to_text(browser);
    EXPECT_TRUE(text.ends_with(R"("kind":"browser","agent_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f",)"
                               R"("task_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"})"))
        << text;
    EXPECT_EQ(core::json::read<TerminalJob>(text).value(), browser);
    EXPECT_EQ(core::json::read<TerminalJob>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","cols":80})").error().reason,
              "missing field \"rows\"");
}

}  // namespace
}  // namespace nubo::terminal
