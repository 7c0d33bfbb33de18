#include "agent/src/world/prompts/verdict.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace nubo::prompts {

namespace json = core::json;
namespace text = core::text;

namespace {

constexpr std::string_view kBlock = "verdict";

std::optional<std::int64_t> winner_of(const nlohmann::json& w) {
    if (w.is_number_integer()) {
        if (w.is_number_unsigned() && w.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
            return std::nullopt;
        return w.get<std::int64_t>();
    }
    if (!w.is_string()) return std::nullopt;
    auto s = text::trim(w.get_ref<const std::string&>());
    auto first = s.find_first_of("0123456789");
    if (first == std::string_view::npos) return std::nullopt;
    return core::env::parse_int(s.substr(first));
}

}  // namespace

Verdict Verdict::read_json(json::Reader& r) {
    Verdict v;
    v.verdict = r.required<std::string>("verdict");
    v.findings = r.value_or<std::vector<nlohmann::json>>("findings", {});
    return v;
}

bool Verdict::wants_fix() const {
    return verdict == "changes" && std::any_of(findings.begin(), findings.end(), blocking_finding);
}

std::optional<Verdict> parse_verdict(std::string_view output) {
    auto block = extract_block(output, kBlock);
    if (!block) return std::nullopt;
    auto doc = json::parse(block->body, json::Repeats::last_wins);
    if (!doc) return std::nullopt;
    auto v = json::read<Verdict>(*doc);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::optional<Verdict> readable_verdict(std::string_view output) {
    auto v = parse_verdict(output);
    if (!v || (v->verdict != "approve" && v->verdict != "changes")) return std::nullopt;
    return v;
}

bool blocking_finding(const nlohmann::json& finding) {
    if (!finding.is_object()) return true;
    auto severity = finding.find("severity");
    if (severity == finding.end() || !severity->is_string()) return true;
    return text::lower_ascii(text::trim(severity->get_ref<const std::string&>())) != "low";
}

bool requests_changes(const std::optional<nlohmann::json>& review) {
    if (!review || !review->is_object()) return false;
    auto verdict = review->find("verdict");
    if (verdict == review->end() || !verdict->is_string() || *verdict != "changes") return false;
    auto findings = review->find("findings");
    if (findings == review->end() || !findings->is_array()) return false;
    return std::any_of(findings->begin(), findings->end(), blocking_finding);
}

std::string repository_text(const quests::AgentTask& task) {
    if (task.repo) return fmt::format(texts::kRepositoryLine, *task.repo);
    return std::string(texts::kNoRepository);
}

std::string review_fix(const quests::AgentTask& task, std::string_view folder, std::string_view findings,
                       std::int32_t round) {
    auto out = fmt::format(texts::kReviewFixOpening, round);
    out += texts::kFixTask + task.title + "\n" + task.description.value_or("") + "\n\n";
    out += texts::kQuestFolder + std::string(folder) + "\n" + repository_text(task) + "\n\n";
    out += texts::kReviewerFindings + std::string(findings) + "\n\n";
    out += fmt::format(texts::kReviewFixWork, task.repo ? texts::kNoPush : std::string_view());
    out += texts::kEndWithReport;
    out += texts::kReportExample;
    out += "\nreport -->";
    return out;
}

nlohmann::json no_verdict(std::string summary) {
    return {{"verdict", texts::kNoVerdictWord},
            {"summary", std::move(summary)},
            {"note", texts::kNoVerdictStored},
            {"cause", "no_verdict"},
            {"reason", texts::kNoVerdictReason}};
}

std::optional<std::int16_t> parse_pick(std::string_view output, const std::vector<std::int16_t>& candidates) {
    auto block = extract_block(output, kBlock);
    if (!block) return std::nullopt;
    auto doc = json::parse(block->body, json::Repeats::last_wins);
    if (!doc || !doc->value().is_object()) return std::nullopt;
    auto winner = doc->value().find("winner");
    if (winner == doc->value().end()) return std::nullopt;
    auto n = winner_of(*winner);
    if (!n || *n < std::numeric_limits<std::int16_t>::min() || *n > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    auto pick = static_cast<std::int16_t>(*n);
    if (std::find(candidates.begin(), candidates.end(), pick) == candidates.end()) return std::nullopt;
    return pick;
}

}  // namespace nubo::prompts
