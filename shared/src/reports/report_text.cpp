#include "shared/src/reports/report_text.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::reports {

namespace {

using core::text::trim;

// Three backticks or three tildes after leading white space open or close a fenced block.
bool fence_line(std::string_view line) {
    auto body = trim(line);
    return body.starts_with("```") || body.starts_with("~~~");
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool hex_or_dash(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'; }

}  // namespace

std::string prose(std::string_view body) {
    std::string out;
    bool fenced = false;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        auto line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        start = end == std::string_view::npos ? body.size() : end + 1;
        if (fence_line(line)) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        bool code = false;
        for (char c : line) {
            if (c == '`') {
                code = !code;
            } else if (!code) {
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

std::vector<std::string> wiki_links(std::string_view body) {
    auto text = prose(body);
    std::vector<std::string> titles;
    std::size_t pos = 0;
    while (true) {
        auto open = text.find("[[", pos);
        if (open == std::string::npos) break;
        auto close = text.find("]]", open + 2);
        if (close == std::string::npos) break;
        auto link = std::string_view(text).substr(open + 2, close - open - 2);
        pos = close + 2;
        if (link.find('\n') != std::string_view::npos) continue;
        link = link.substr(0, link.find('|'));
        link = link.substr(0, link.find('#'));
        auto title = trim(link);
        auto length = core::text::count_code_points(title);
        if (length < 1 || length > 200) continue;
        if (std::ranges::any_of(titles, [&](const std::string& t) { return same_ignoring_ascii_case(t, title); }))
            continue;
        titles.emplace_back(title);
    }
    return titles;
}

std::vector<std::string> report_refs(std::string_view body) {
    constexpr std::string_view kMarker = "report:";
    auto text = prose(body);
    std::vector<std::string> refs;
    for (auto at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1)) {
        if (at > 0 && core::text::is_alphanumeric(core::text::code_point_before(text, at))) continue;
        std::string ref;
        for (auto i = at + kMarker.size(); i < text.size() && ref.size() < 36 && hex_or_dash(text[i]); ++i)
            ref += ascii_lower(text[i]);
        auto digits = std::ranges::count_if(ref, [](char c) { return c != '-'; });
        if (digits >= 6 && std::ranges::find(refs, ref) == refs.end()) refs.push_back(std::move(ref));
    }
    return refs;
}

void normalize_workspace_summary(std::string_view kind, std::string& summary) {
    if (kind != "canvas") return;
    std::string_view line(summary);
    line = line.substr(0, line.find('\n'));
    // "Canvas with <digits> items and <digits> arrows."
    auto digits = [&](std::string_view& rest) {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        rest.remove_prefix(n);
        return n > 0;
    };
    auto word = [&](std::string_view& rest, std::string_view w) {
        if (!rest.starts_with(w)) return false;
        rest.remove_prefix(w.size());
        return true;
    };
    auto rest = line;
    if (word(rest, "Canvas with ") && digits(rest) && word(rest, " items and ") && digits(rest) &&
        word(rest, " arrows.") && rest.empty())
        summary.replace(0, 6, "Workspace");
}

}  // namespace nubo::reports
