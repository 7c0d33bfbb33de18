#include "shared/src/expertise/experts.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace nubo::expertise {

namespace {

constexpr std::array<std::string_view, 17> kStopWords = {"the",  "and",  "for",  "who",  "with", "this",
                                                         "that", "task", "work", "into", "from", "some",
                                                         "make", "need", "what", "about", "should"};

constexpr std::string_view kEvidence = R"sql(
    SELECT title, status FROM agent_tasks
     WHERE assigned_agent_id = $1
       AND (title ILIKE ANY($2) OR description ILIKE ANY($2) OR result_content ILIKE ANY($2) OR repo ILIKE ANY($2))
     ORDER BY (status = 'done' OR status = 'review') DESC, updated_at DESC NULLS LAST
     LIMIT 5)sql";

constexpr std::string_view kOpenLoad =
    "SELECT COUNT(*) FROM agent_tasks WHERE assigned_agent_id = $1 AND status NOT IN ('done', 'cancelled', 'failed')";

}  // namespace

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    auto lower = core::text::lower(text);
    std::string piece;
    auto flush = [&] {
        if (piece.size() > 2 && std::ranges::find(kStopWords, piece) == kStopWords.end()) out.push_back(piece);
        piece.clear();
    };
    std::string_view rest = lower;
    for (std::size_t i = 0; i < rest.size();) {
        auto start = i;
        auto c = core::text::next_code_point(rest, i);
        if (core::text::is_alphanumeric(c))
            piece.append(rest.substr(start, i - start));
        else
            flush();
    }
    flush();
    return out;
}

Result<std::vector<ExpertMatch>> find_experts_in(core::db::Session& s, std::string_view text,
                                                 const std::vector<agents::WorldAgent>& candidates) {
    auto needed = words(text);
    std::vector<std::string> patterns;
    for (const auto& w : needed) patterns.push_back("%" + w + "%");
    std::vector<ExpertMatch> out;
    for (const auto& a : candidates) {
        double score = 0;
        auto profile = core::text::lower(a.persona.value_or("") + " " + a.expertise.value_or(""));
        for (const auto& w : needed) {
            for (const auto& tag : a.tags)
                if (tag == w || tag.find(w) != std::string::npos || w.find(tag) != std::string::npos) {
                    score += 3;
                    break;
                }
            if (profile.find(w) != std::string::npos) score += 1.5;
        }
        std::vector<std::string> did;
        if (!patterns.empty())
            for (const auto& row : NUBO_TRY(s.query(kEvidence, a.id, patterns))) {
                auto status = row.get<std::string>("status");
                score += status == "done" || status == "review" ? 2 : 1;
                did.push_back(row.get<std::string>("title") + " [" + status + "]");
            }
        auto open = NUBO_TRY(s.query_scalar<std::int64_t>(kOpenLoad, a.id));
        if (score > 0) out.push_back({a.id, a.name, a.status, a.tags, std::move(did), score, open});
    }
    std::ranges::stable_sort(out, [](const ExpertMatch& x, const ExpertMatch& y) {
        if (x.score != y.score) return x.score > y.score;
        return x.open_quests < y.open_quests;
    });
    return out;
}

}  // namespace nubo::expertise
