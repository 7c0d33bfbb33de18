#include "agent/src/world/prompts/report.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/yaml/json.hpp"
#include "core/yaml/node.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace nubo::prompts {

namespace json = core::json;
namespace text = core::text;

namespace {

constexpr std::array<std::string_view, 5> kListKeys = {"decisions", "followups", "checks", "review_comments",
                                                       "repo_notes"};
constexpr std::array<std::string_view, 13> kLineKeys = {
    "status", "summary",         "decisions", "followups",       "pr_title", "pr_body",   "pr_url",
    "commit_message", "milestones_done", "checks", "review_comments", "findings", "repo_notes"};
constexpr std::array<std::string_view, 6> kOutputPrefixes = {"report:", "quest:", "https://", "http://", "/", "~/"};
constexpr std::size_t kMaxOutputs = 8;
constexpr std::size_t kOutputChars = 400;
constexpr std::size_t kSynthesizedChars = 1500;

// A whole decimal number (an optional sign, then digits only) that fits 32 bits.
std::optional<std::int32_t> whole_number(std::string_view s) {
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    auto v = core::env::parse_int(s);
    if (!v || s.starts_with('-')) return std::nullopt;
    std::int64_t n = negative ? -*v : *v;
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(n);
}

std::optional<Report> read(const nlohmann::json& value) {
    auto r = json::read_value<Report>(value);
    if (!r) return std::nullopt;
    return std::move(*r);
}

bool is_comment_line(std::string_view line, std::string_view inner) {
    auto t = text::trim(line);
    if (text::count_code_points(t) < 7 || !t.starts_with("<!--") || !t.ends_with("-->")) return false;
    auto between = text::trim(t.substr(4, t.size() - 7));
    return between.size() == inner.size() && text::lower_ascii(between) == inner;
}

std::optional<nlohmann::json> key_lines(const std::vector<std::string_view>& lines) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto line : lines) {
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            auto key = text::trim(line.substr(0, colon));
            if (std::find(kLineKeys.begin(), kLineKeys.end(), key) != kLineKeys.end()) {
                entries.emplace_back(std::string(key), std::string(text::trim(line.substr(colon + 1))));
                continue;
            }
        }
        if (entries.empty()) {
            if (text::is_blank(line)) continue;
            return std::nullopt;
        }
        entries.back().second += "\n";
        entries.back().second += line;
    }
    auto object = nlohmann::json::object();
    for (auto& [key, raw] : entries) {
        auto value = text::trim(raw);
        std::optional<nlohmann::json> read_value;
        if (value.starts_with('[') || value.starts_with('{')) read_value = json_or_yaml(value);
        // The value is the agent's own text: bytes that are not UTF-8 must not reach a JSON string.
        object[key] = read_value ? std::move(*read_value) : nlohmann::json(core::repair_utf8(value));
    }
    return object;
}

// A report between "<!-- report -->" and "<!-- /report -->" lines.
std::optional<Report> report_lines(std::string_view output) {
    auto lines = lines_of(output);
    std::size_t open = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (is_comment_line(lines[i], "report")) {
            open = i;
            break;
        }
    }
    if (open == lines.size()) return std::nullopt;
    std::size_t close = open + 1;
    while (close < lines.size() && !is_comment_line(lines[close], "/report")) ++close;
    if (close >= lines.size()) return std::nullopt;
    std::vector<std::string_view> body(lines.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                       lines.begin() + static_cast<std::ptrdiff_t>(close));
    std::string joined;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += body[i];
    }
    auto value = json_or_yaml(joined);
    if (!value || !value->is_object()) value = key_lines(body);
    if (!value) return std::nullopt;
    return report_from_fields(std::move(*value));
}

}  // namespace

std::optional<nlohmann::json> json_or_yaml(std::string_view s) {
    if (auto doc = json::parse(s, json::Repeats::last_wins)) return std::move(doc->value());
    auto node = core::yaml::parse(s);
    if (!node || !*node) return std::nullopt;
    return core::yaml::to_json(**node);
}

std::optional<MilestoneRef> MilestoneRef::from_value(const nlohmann::json& v) {
    if (v.is_object()) {
        for (const char* key : {"number", "position", "title"}) {
            auto it = v.find(key);
            if (it != v.end()) return from_value(*it);
        }
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > kMax : v.get<std::int64_t>() > kMax) return std::nullopt;
        auto n = v.get<std::int64_t>();
        if (n < 1) return std::nullopt;
        return MilestoneRef{static_cast<std::int32_t>(n)};
    }
    if (v.is_string()) {
        auto s = text::trim(v.get_ref<const std::string&>());
        auto digits = s;
        while (digits.starts_with('#')) digits.remove_prefix(1);
        digits = text::trim(digits);
        if (auto n = whole_number(digits); n && *n > 0) return MilestoneRef{*n};
        if (!s.empty()) return MilestoneRef{std::string(s)};
    }
    return std::nullopt;
}

nlohmann::json MilestoneRef::to_value() const {
    if (const auto* position = std::get_if<std::int32_t>(&ref)) return *position;
    return std::get<std::string>(ref);
}

std::vector<MilestoneRef> lenient_milestones(const nlohmann::json& v) {
    std::vector<MilestoneRef> out;
    if (v.is_array()) {
        for (const auto& e : v)
            if (auto m = MilestoneRef::from_value(e)) out.push_back(std::move(*m));
    } else if (auto m = MilestoneRef::from_value(v)) {
        out.push_back(std::move(*m));
    }
    return out;
}

Report Report::read_json(json::Reader& r) {
    Report out;
    out.status = r.optional<std::string>("status");
    out.proceed_without_plan = r.value_or("proceed_without_plan", false);
    out.summary = r.optional<std::string>("summary");
    out.decisions = r.value_or<std::vector<std::string>>("decisions", {});
    out.followups = r.value_or<std::vector<std::string>>("followups", {});
    out.pr_title = r.optional<std::string>("pr_title");
    out.pr_body = r.optional<std::string>("pr_body");
    out.pr_url = r.optional<std::string>("pr_url");
    out.commit_message = r.optional<std::string>("commit_message");
    if (auto milestones = r.optional<nlohmann::json>("milestones_done")) out.milestones_done = lenient_milestones(*milestones);
    out.checks = r.value_or<std::vector<nlohmann::json>>("checks", {});
    out.review_comments = r.value_or<std::vector<nlohmann::json>>("review_comments", {});
    out.findings = r.optional<std::string>("findings");
    out.repo_notes = r.value_or<std::vector<std::string>>("repo_notes", {});
    out.synthesized = r.value_or("synthesized", false);
    return out;
}

std::string Report::to_json() const {
    json::ObjectWriter w;
    w.string_or_null("status", status);
    if (proceed_without_plan) w.boolean("proceed_without_plan", true);
    w.string_or_null("summary", summary);
    w.value("decisions", decisions);
    w.value("followups", followups);
    w.string_or_null("pr_title", pr_title);
    w.string_or_null("pr_body", pr_body);
    w.string_or_null("pr_url", pr_url);
    w.string_or_null("commit_message", commit_message);
    auto milestones = nlohmann::json::array();
    for (const auto& m : milestones_done) milestones.push_back(m.to_value());
    w.value("milestones_done", milestones);
    w.value("checks", checks);
    if (!review_comments.empty()) w.value("review_comments", review_comments);
    if (findings) w.string("findings", *findings);
    if (!repo_notes.empty()) w.value("repo_notes", repo_notes);
    if (synthesized) w.boolean("synthesized", true);
    return w.finish();
}

std::vector<std::string> Report::milestone_titles() const {
    std::vector<std::string> out;
    for (const auto& m : milestones_done)
        if (const auto* title = std::get_if<std::string>(&m.ref)) out.push_back(*title);
    return out;
}

std::vector<std::int32_t> Report::milestone_positions() const {
    std::vector<std::int32_t> out;
    for (const auto& m : milestones_done)
        if (const auto* position = std::get_if<std::int32_t>(&m.ref)) out.push_back(*position);
    return out;
}

std::optional<std::pair<std::string, std::int32_t>> Report::reported_pr(std::string_view repo) const {
    if (!pr_url) return std::nullopt;
    auto url = text::trim(*pr_url);
    auto prefix = "https://github.com/" + std::string(repo) + "/pull/";
    if (!url.starts_with(prefix)) return std::nullopt;
    auto rest = url.substr(prefix.size());
    auto number = whole_number(rest);
    if (rest.empty() || !number) return std::nullopt;
    return std::pair{std::string(url), *number};
}

Report Report::synthesize(std::string_view last_message, std::optional<std::string_view> worktree_note) {
    auto m = plain_dashes(text::trim(last_message));
    if (text::count_code_points(m) > kSynthesizedChars) m = "..." + std::string(text::last_chars(m, kSynthesizedChars));
    if (m.empty()) m = texts::kEmptyMessage;
    Report out;
    out.status = "blocked";
    out.summary = std::string(texts::kSynthesizedSummary) + m;
    if (worktree_note && !text::is_blank(*worktree_note))
        *out.summary += std::string(texts::kWorktreeNote) + std::string(text::trim(*worktree_note));
    out.synthesized = true;
    return out;
}

std::optional<Report> report_from_value(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto v = value;
    for (auto key : kListKeys) {
        auto it = v.find(key);
        if (it == v.end() || it->is_array()) continue;
        if (it->is_null() || (it->is_string() && text::is_blank(it->get_ref<const std::string&>())))
            *it = nlohmann::json::array();
        else
            *it = nlohmann::json::array({*it});
    }
    if (auto r = read(v)) return r;
    auto kept = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto alone = nlohmann::json::object();
        alone[it.key()] = it.value();
        if (read(alone)) kept[it.key()] = it.value();
    }
    return read(kept);
}

std::optional<Report> report_from_fields(nlohmann::json value) {
    if (!value.is_object()) return std::nullopt;
    auto status = value.find("status");
    if (status == value.end() || !status->is_string()) return std::nullopt;
    if (auto findings = value.find("findings"); findings != value.end() && findings->is_structured())
        *findings = std::string(text::trim(findings->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    return report_from_value(value);
}

std::optional<Report> parse_report(std::string_view output) {
    if (auto block = extract_block(output, "report")) {
        if (auto doc = json::parse(block->body, json::Repeats::last_wins)) {
            if (auto r = report_from_value(doc->value())) return r;
        }
    }
    if (auto fenced = report_fence(output)) {
        if (auto value = json_or_yaml(*fenced)) {
            if (auto r = report_from_fields(std::move(*value))) return r;
        }
    }
    return report_lines(output);
}

std::optional<Report> stored_report(std::optional<std::string_view> stored) {
    if (!stored) return std::nullopt;
    auto doc = json::parse(*stored, json::Repeats::last_wins);
    if (!doc) return std::nullopt;
    return report_from_value(doc->value());
}

std::vector<std::string> report_outputs(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_object()) return out;
    auto outputs = value.find("outputs");
    if (outputs == value.end() || !(outputs->is_string() || outputs->is_array())) return out;
    auto list = outputs->is_string() ? nlohmann::json::array({*outputs}) : *outputs;
    for (const auto& e : list) {
        if (out.size() == kMaxOutputs) break;
        std::string candidate;
        if (e.is_string()) {
            candidate = e.get<std::string>();
        } else if (e.is_object()) {
            for (const char* key : {"ref", "path", "url", "report", "value"}) {
                auto it = e.find(key);
                if (it != e.end() && it->is_string()) {
                    candidate = it->get<std::string>();
                    break;
                }
            }
        } else {
            continue;
        }
        auto t = text::trim(candidate);
        while (t.starts_with('`')) t.remove_prefix(1);
        while (t.ends_with('`')) t.remove_suffix(1);
        t = text::trim(t);
        if (t.empty() || t.find('\n') != std::string_view::npos || text::count_code_points(t) > kOutputChars) continue;
        if (std::none_of(kOutputPrefixes.begin(), kOutputPrefixes.end(), [&](auto p) { return t.starts_with(p); }))
            continue;
        if (std::find(out.begin(), out.end(), t) != out.end()) continue;
        out.emplace_back(t);
    }
    return out;
}

}  // namespace nubo::prompts
