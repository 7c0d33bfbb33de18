// Links out of a report's prose: wiki links and "report:" references, never inside code.
#include "shared/src/reports/report_text.hpp"

#include <gtest/gtest.h>

namespace nubo::reports {
namespace {

using Strings = std::vector<std::string>;

TEST(ReportText, ProseDropsCode) {
    EXPECT_EQ(prose("text\n```\n[[Hidden]]\n```\nmore `[[x]]` end"), "text\nmore  end\n");
    EXPECT_EQ(prose("a\r\n  ~~~js\ncode\n"), "a\n") << "an unclosed fence drops the rest";
    EXPECT_EQ(prose(""), "");
}

TEST(ReportText, WikiLinks) {
    EXPECT_EQ(wiki_links("See [[Launch plan#Risks|the risks]] and [[launch PLAN]]"), Strings{"Launch plan"});
    EXPECT_EQ(wiki_links("[[ A ]] [[a [[b]] [[x\ny]] [[]]"), (Strings{"A", "a [[b"}));
    EXPECT_EQ(wiki_links("[[" + std::string(200, 'e') + "]]").size(), 1u);
    EXPECT_EQ(wiki_links("[[" + std::string(201, 'e') + "]]").size(), 0u);
    EXPECT_EQ(wiki_links("```\n[[Design Notes]]\n```"), Strings{});
}

TEST(ReportText, ReportRefs) {
    EXPECT_EQ(report_refs("see report:ABCDEF12 and report:abcdef12"), Strings{"abcdef12"});
    EXPECT_EQ(report_refs("report:abcde myreport:abcdef report:abc-de"), Strings{});
    EXPECT_EQ(report_refs("(report:0f8fad5b-d9cb) éreport:abcdef"), Strings{"0f8fad5b-d9cb"});
}

}  // namespace
}  // namespace nubo::reports
