#pragma once
// Reading the links out of a report's Markdown: wiki links to titles and "report:" references,
// both only in prose, never inside code.
#include <string>
#include <string_view>
#include <vector>

namespace nubo::reports {

// The body without fenced code blocks and inline code spans; every kept line ends in a line feed.
std::string prose(std::string_view body);

// The titles of the body's [[...]] links (the part before "|" and "#", trimmed, 1 to 200
// characters), in order, each once ignoring ASCII letter case.
std::vector<std::string> wiki_links(std::string_view body);

// The lower-cased id prefixes after "report:" (hex digits and dashes, at least 6 digits) that do
// not stand inside a word, in order, each once.
std::vector<std::string> report_refs(std::string_view body);

// A canvas's summary opening with "Canvas with 3 items and 2 arrows." opens with "Workspace"
// instead, the name people know it by; any other summary, or kind, is left as it is.
void normalize_workspace_summary(std::string_view kind, std::string& summary);

}  // namespace nubo::reports
