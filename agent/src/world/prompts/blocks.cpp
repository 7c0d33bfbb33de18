#include "agent/src/world/prompts/blocks.hpp"

#include "agent/src/world/prompts/texts.hpp"
#include "core/http/headers.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace nubo::prompts {

namespace text = core::text;

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kBareClose = "-->";

struct Accepted {
    std::size_t end = 0;  // offset just past the JSON value in the region
    std::string body;
};

// A region holds a block when a JSON value starts it and nothing but a closing fence and white
// space stands between the value and the closing marker (or the end of the text).
std::optional<Accepted> accept(std::string_view region, std::string_view close) {
    auto e = json_end(region);
    if (!e) return std::nullopt;
    auto after = text::trim_start(region.substr(*e));
    if (after.starts_with(kFence)) after = text::trim_start(after.substr(kFence.size()));
    if (!after.empty() && !after.starts_with(close) && !after.starts_with(kBareClose)) return std::nullopt;
    return Accepted{*e, std::string(text::trim(region.substr(0, *e)))};
}

// Models write JSON strings with raw line breaks in them; escaping the control characters inside
// strings, up to the end of the outermost value, makes that readable.
struct Repaired {
    Accepted accepted;
    std::size_t tail = 0;  // bytes after the value in the new string, copied from the region's end
};

std::optional<Repaired> repair(std::string_view region, std::string_view close) {
    std::string out;
    out.reserve(region.size() + 64);
    bool in_string = false, escaped = false, changed = false;
    int depth = 0;
    for (std::size_t i = 0; i < region.size(); ++i) {
        char c = region[i];
        auto u = static_cast<unsigned char>(c);
        if (!in_string) {
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth <= 1) {
                    out += c;
                    out.append(region.substr(i + 1));
                    break;
                }
                --depth;
            }
            out += c;
        } else if (escaped) {
            out += c;
            escaped = false;
        } else if (c == '\\') {
            out += c;
            escaped = true;
        } else if (c == '"') {
            out += c;
            in_string = false;
        } else if (u < 0x20) {
            changed = true;
            switch (c) {
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default: out += fmt::format("\\u{:04x}", u);
            }
        } else {
            out += c;
        }
    }
    if (!changed) return std::nullopt;
    auto accepted = accept(out, close);
    if (!accepted) return std::nullopt;
    std::size_t tail = out.size() - accepted->end;
    return Repaired{std::move(*accepted), tail};
}

std::string_view strip_label(std::string_view line) {
    auto marked = [](char32_t c) {
        return c == '#' || c == '*' || c == ':' || c == '_' || c == '`' || text::is_white_space(c);
    };
    for (;;) {
        std::size_t i = 0;
        if (line.empty() || !marked(text::next_code_point(line, i))) break;
        line.remove_prefix(i);
    }
    while (!line.empty()) {
        auto c = text::code_point_before(line, line.size());
        if (!marked(c)) break;
        std::size_t i = line.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
        line.remove_suffix(line.size() - i);
    }
    return line;
}

}  // namespace

std::vector<std::string_view> lines_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        auto line = s.substr(start, nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
}

std::optional<std::size_t> json_end(std::string_view s) {
    auto t = text::trim_start(s);
    if (t.empty() || (t.front() != '{' && t.front() != '[')) return std::nullopt;
    return core::json::value_end(s);
}

std::optional<BlockBody> block_body(std::string_view s, std::string_view name) {
    std::string open = "<!-- " + std::string(name);
    std::string close = std::string(name) + " -->";
    std::optional<BlockBody> chosen;
    std::size_t consumed = 0;
    for (auto p = s.find(open); p != std::string_view::npos; p = s.find(open, p + open.size())) {
        if (p < consumed) continue;
        std::size_t rest_start = p + open.size();
        auto rest = s.substr(rest_start);
        std::string_view region = rest;
        auto t = text::trim_start(rest);
        if (t.starts_with(kFence)) {
            auto after = t.substr(kFence.size());
            auto nl = after.find('\n');
            auto info = text::trim(after.substr(0, nl == std::string_view::npos ? after.size() : nl + 1));
            if (info.empty() || core::http::iequals(info, "json"))
                region = nl == std::string_view::npos ? after.substr(after.size()) : after.substr(nl + 1);
        }
        std::size_t skipped = rest.size() - region.size();
        if (auto a = accept(region, close)) {
            consumed = rest_start + skipped + a->end;
            chosen = BlockBody{p, std::move(a->body)};
        } else if (!region.empty()) {
            if (auto r = repair(region, close)) {
                consumed = s.size() - r->tail;
                chosen = BlockBody{p, std::move(r->accepted.body)};
            }
        }
    }
    if (chosen) return chosen;
    auto last = s.rfind(open);
    if (last == std::string_view::npos) return std::nullopt;
    auto inner_start = last + open.size();
    auto end = s.find(close, inner_start);
    if (end == std::string_view::npos) return std::nullopt;
    return BlockBody{last, std::string(text::trim(s.substr(inner_start, end - inner_start)))};
}

std::optional<Block> extract_block(std::string_view s, std::string_view name) {
    auto b = block_body(s, name);
    if (!b) return std::nullopt;
    return Block{std::string(text::trim(s.substr(0, b->start))), std::move(b->body)};
}

std::optional<FenceOpening> fence_opening(std::string_view line) {
    auto t = text::trim(line);
    if (t.empty() || (t.front() != '`' && t.front() != '~')) return std::nullopt;
    char fence = t.front();
    std::size_t n = 0;
    while (n < t.size() && t[n] == fence) ++n;
    if (n < 3) return std::nullopt;
    auto info = text::trim(t.substr(n));
    if (fence == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    auto words = text::words(info);
    return FenceOpening{std::string(t.substr(0, n)), words.empty() ? std::string() : text::lower_ascii(words.front())};
}

std::optional<std::string> report_fence(std::string_view s) {
    auto lines = lines_of(s);
    std::optional<std::string> found;
    std::size_t i = 0;
    while (i < lines.size()) {
        auto opening = fence_opening(lines[i]);
        if (!opening) {
            ++i;
            continue;
        }
        char fence = opening->marker.front();
        std::size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            auto t = text::trim(lines[j]);
            if (t.size() >= opening->marker.size() && t.find_first_not_of(fence) == std::string_view::npos) break;
        }
        if (j >= lines.size()) break;
        const auto& lang = opening->language;
        bool labelled = lang == "report";
        if (!labelled && (lang.empty() || lang == "json" || lang == "yaml" || lang == "yml")) {
            std::string_view label;
            for (std::size_t k = i; k-- > 0;) {
                if (!text::is_blank(lines[k])) {
                    label = strip_label(lines[k]);
                    break;
                }
            }
            labelled = core::http::iequals(label, "report");
        }
        if (labelled) {
            std::string body;
            for (std::size_t k = i + 1; k < j; ++k) {
                if (k > i + 1) body += '\n';
                body += lines[k];
            }
            found = std::move(body);
        }
        i = j + 1;
    }
    return found;
}

std::string plain_dashes(std::string_view s) {
    std::string out(s);
    text::replace_all(out, " \u2014 ", " - ");
    text::replace_all(out, "\u2014", " - ");
    text::replace_all(out, " \u2013 ", " - ");
    return out;
}

std::string clip_reply(std::string_view s) {
    auto t = text::trim(s);
    auto n = text::count_code_points(t);
    if (n <= 4000) return std::string(t);
    std::string out(text::trim_end(text::first_chars(t, 2800)));
    out += fmt::format(texts::kClipNote, n - 4000);
    out += text::trim_start(text::last_chars(t, 1200));
    return out;
}

std::optional<std::string> clean_diff(std::string_view s) {
    auto first = s.find_first_not_of('\n');
    if (first == std::string_view::npos) return std::nullopt;
    s = s.substr(first, s.find_last_not_of('\n') - first + 1);
    auto lines = lines_of(s);
    std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    std::string out;
    for (std::size_t k = from; k < lines.size(); ++k) {
        if (k > from) out += '\n';
        out += lines[k];
    }
    out.resize(text::offset_after(out, 6000));
    if (text::is_blank(out)) return std::nullopt;
    return out;
}

}  // namespace nubo::prompts
