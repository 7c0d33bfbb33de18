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

    EXPECT_EQ(core::json::read<ScanRequest>(R"([["omp"]])").error().reason, "missing field \"days\"");
    EXPECT_EQ(core::json::read<ScanRequest>(R"({"days":3,"sources":["omp"],"more":1})")->days, 3u);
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
