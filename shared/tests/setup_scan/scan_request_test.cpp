// The order of a setup scan: made only from known programs, and read back out of a scan session.
#include "shared/src/setup_scan/scan_request.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::setup_scan {
namespace {

using nlohmann::json;
using Sources = std::vector<std::string>;

TEST(ScanRequest, MadeFromKnownProgramsInTheirOrder) {
    auto order = ScanRequest::create({"codex", "claude", "codex", "Claude", "gemini"}, 0);
    ASSERT_TRUE(order);
    EXPECT_EQ(core::json::to_text(*order), R"({"sources":["claude","codex"],"days":1})");
    EXPECT_EQ(ScanRequest::create({"gemini"}, 7), std::nullopt);
    EXPECT_EQ(ScanRequest::create({"omp"}, 365)->days, 365u);
    EXPECT_EQ(ScanRequest::create({"omp"}, 366)->days, 365u);

}

TEST(ScanRequest, ReadAsObjectOrArray) {
    auto object = core::json::read<ScanRequest>(R"({"days":3,"more":{"a":[1]},"sources":["omp"]})");
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(*object, (ScanRequest{{"omp"}, 3}));
    EXPECT_EQ(core::json::read<ScanRequest>(R"([["omp"],3])").value(), *object);
    EXPECT_EQ(core::json::read<ScanRequest>(R"({"sources":[],"days":0})").value(), (ScanRequest{{}, 0}));

    struct Case {
        const char* in;
        const char* message;
    } refused[] = {
        {R"([["omp"]])", "$: invalid length 1, expected struct ScanRequest with 2 elements at line 1, column 1"},
        {R"([["omp"],3,4])", "$: invalid length 3, expected struct ScanRequest with 2 elements at line 1, column 1"},
        {R"({"days":3})", "$: missing field \"sources\" at line 1, column 1"},
        {"{}", "$: missing field \"sources\" at line 1, column 1"},
        {R"({"sources":[],"days":7.0})", "$.days: expected an integer, found 7.0 at line 1, column 22"},
        {R"({"sources":[],"days":-1})", "$.days: expected an integer from 0 to 4294967295, found -1 at line 1, column 22"},
        {R"({"sources":[],"days":"7"})", "$.days: expected an integer, found a string at line 1, column 22"},
        {R"({"sources":[],"days":1,"days":2})", "$.days: duplicate field `days` at line 1, column 24"},
        {"7", "$: expected an object or an array, found an integer at line 1, column 1"},
    };
    for (const auto& c : refused) {
        auto r = core::json::read<ScanRequest>(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(ScanRequest, ReadBackFromTheSessionThatAskedForIt) {
    struct Case {
        json asked_by;
        std::optional<ScanRequest> want;
    } cases[] = {
        {{{"kind", "setup_scan"}, {"sources", {"omp", 5, "cursor"}}}, ScanRequest{{"cursor", "omp"}, 30}},
        {{{"kind", "setup_scan"}, {"sources", {"claude"}}, {"days", -7}}, ScanRequest{{"claude"}, 30}},
        {{{"kind", "setup_scan"}, {"sources", {"claude"}}, {"days", 7.5}}, ScanRequest{{"claude"}, 30}},
        {{{"kind", "setup_scan"}, {"sources", {"claude"}}, {"days", 0}}, ScanRequest{{"claude"}, 1}},
        {{{"kind", "setup"}, {"sources", {"claude"}}}, std::nullopt},
        {{{"kind", "setup_scan"}, {"sources", "claude"}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(requested(c.asked_by), c.want) << c.asked_by;
    EXPECT_EQ(requested(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace nubo::setup_scan
