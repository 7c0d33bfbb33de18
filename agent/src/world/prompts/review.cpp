#include "agent/src/world/prompts/review.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/messages.hpp"
#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "agent/src/world/prompts/verdict.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "shared/src/quests/phases.hpp"

#include <fmt/format.h>

namespace nubo::prompts {

namespace text = core::text;

namespace {

constexpr std::size_t kMaxChecks = 30;
constexpr std::size_t kJudgeChecks = 8;
constexpr std::size_t kJudgeTail = 800;
constexpr std::size_t kPlanTail = 4000;
constexpr std::size_t kPlanItems = 20;

std::string check_line(const nlohmann::json& check) {
    if (check.is_string()) return "- " + check.get<std::string>();
    if (!check.is_object()) return "- " + check.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto line = "- " + payload::text(check, "check");
    if (auto how = payload::text(check, "how"); !how.empty()) line += texts::kCheckHow + how + ")";
    if (auto result = payload::text(check, "result"); !result.empty()) line += texts::kAuthorSays + result + "]";
    return line;
}

// The string elements of an array member, trimmed, blank ones dropped, at most 20.
std::vector<std::string> plan_items(const nlohmann::json& plan, std::string_view key) {
    std::vector<std::string> out;
    auto* list = payload::member(plan, key);
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list) {
        if (out.size() == kPlanItems) break;
        if (!e.is_string()) continue;
        auto item = text::trim(e.get_ref<const std::string&>());
        if (!item.empty()) out.emplace_back(item);
    }
    return out;
}

std::optional<nlohmann::json> plan_object(std::string_view body) {
    auto doc = core::json::parse(body, core::json::Repeats::last_wins);
    if (!doc || !doc->value().is_object()) return std::nullopt;
    return std::move(doc->value());
}

}  // namespace

std::string review(const quests::AgentTask& task, std::string_view base_branch) {
    auto inspect = task.repo ? fmt::format(texts::kReviewInspect, base_branch) : std::string(texts::kReviewNoRepository);
    std::string out(texts::kReviewTemplate);
    text::replace_all(out, "{title}", task.title);
    text::replace_all(out, "{description}", task.description.value_or(""));
    text::replace_all(out, "{inspect}", inspect);
    return out;
}

std::string executor_checks(std::optional<std::string_view> output) {
    std::optional<Report> report;
    if (output) report = parse_report(*output);
    if (!report || report->checks.empty()) return std::string(texts::kNoAuthorChecks);
    std::string out(texts::kAuthorChecks);
    for (std::size_t i = 0; i < report->checks.size() && i < kMaxChecks; ++i) {
        if (i > 0) out += '\n';
        out += check_line(report->checks[i]);
    }
    return out;
}

std::string compare(const quests::AgentTask& task, std::string_view base_branch,
                    const std::vector<AttemptBrief>& attempts) {
    std::string lines, numbers;
    for (const auto& a : attempts) {
        if (!lines.empty()) lines += '\n';
        lines += fmt::format(texts::kAttemptLine, a.number, a.label, a.dir);
        if (a.report) {
            // The view must point into the report itself, not into a temporary that ends here.
            auto summary = a.report->summary ? text::trim(*a.report->summary) : std::string_view();
            if (!summary.empty())
                lines += texts::kItsReport + tail_chars(summary, kJudgeTail);
            std::string checks;
            for (std::size_t i = 0; i < a.report->checks.size() && i < kJudgeChecks; ++i) {
                if (i > 0) checks += "; ";
                checks += a.report->checks[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            if (!checks.empty()) lines += texts::kItsChecks + tail_chars(checks, kJudgeTail);
        }
        if (!numbers.empty()) numbers += ", ";
        numbers += std::to_string(a.number);
    }
    auto inspect = task.repo ? fmt::format(texts::kJudgeInspect, base_branch) : std::string(texts::kJudgeNoRepository);
    auto out = fmt::format(texts::kJudgeOpening, attempts.size());
    out += texts::kTaskLine + task.title + "\n" + task.description.value_or("");
    out += texts::kJudgeAttempts;
    out += lines;
    out += "\n\n" + inspect;
    out += texts::kJudgeWork;
    out += fmt::format(texts::kJudgeVerdict, numbers);
    return out;
}

std::string task_from(std::string_view prompt_template, const quests::AgentTask& task, std::string_view working_dir) {
    std::string out(prompt_template);
    text::replace_all(out, "{title}", task.title);
    text::replace_all(out, "{description}", task.description.value_or(""));
    text::replace_all(out, "{working_dir}", working_dir);
    text::replace_all(out, "{repo_line}", repository_text(task));
    return out;
}

std::string plan_text(std::string_view output) {
    auto block = extract_block(output, "plan");
    if (!block) return plain_dashes(tail_chars(text::trim(output), kPlanTail));
    auto plan = plan_object(block->body);
    if (!plan) return plain_dashes(tail_chars(block->reply + "\n\n" + block->body, kPlanTail));
    std::vector<std::string> parts;
    if (auto summary = payload::text(*plan, "summary"); !summary.empty()) parts.push_back(std::move(summary));
    if (auto steps = plan_items(*plan, "steps"); !steps.empty()) {
        std::string numbered;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i > 0) numbered += '\n';
            numbered += std::to_string(i + 1) + ". " + steps[i];
        }
        parts.push_back(std::move(numbered));
    }
    for (auto [key, heading] : {std::pair{"checks", texts::kChecksHeading}, {"risks", texts::kRisksHeading}, {"questions", texts::kQuestionsHeading}}) {
        auto items = plan_items(*plan, key);
        if (items.empty()) continue;
        std::string section = std::string("**") + heading + "**";
        for (const auto& item : items) section += "\n- " + item;
        parts.push_back(std::move(section));
    }
    if (parts.empty()) return plain_dashes(tail_chars(block->reply, kPlanTail));
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "\n\n";
        out += p;
    }
    return plain_dashes(out);
}

bool has_plan(std::string_view output) {
    auto block = extract_block(output, "plan");
    if (!block) return false;
    auto plan = plan_object(block->body);
    if (!plan) return false;
    if (auto* summary = payload::member(*plan, "summary");
        summary && summary->is_string() && !text::is_blank(summary->get_ref<const std::string&>()))
        return true;
    auto* steps = payload::member(*plan, "steps");
    if (!steps || !steps->is_array()) return false;
    for (const auto& s : *steps)
        if (s.is_string() && !text::is_blank(s.get_ref<const std::string&>())) return true;
    return false;
}

bool contract_open(std::string_view kind, const runs::AgentSession& session, std::string_view output) {
    bool prework = quests::single_prework_phase(session.asked_by).has_value();
    auto has_status = [](const std::optional<Report>& r) { return r && r->status; };
    if (kind == "task") {
        if (prework) return true;
        if (session.planning()) return false;
        return !has_status(parse_report(output));
    }
    if (kind == "followup") {
        if (prework) return true;
        if (session.role != "task" || session.status != "active") return false;
        if (session.planning()) return false;
        if (has_status(parse_report(output))) return false;
        return !has_status(stored_report(session.summary));
    }
    if (kind == "review") {
        if (auto v = parse_verdict(output);
            v && (v->verdict == "approve" || v->verdict == "changes" || v->verdict == "pick"))
            return false;
        return !quests::compare_candidates(session.asked_by).has_value();
    }
    return false;
}

}  // namespace nubo::prompts
