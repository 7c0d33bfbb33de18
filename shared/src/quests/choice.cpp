#include "shared/src/quests/choice.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/quests/asking.hpp"

#include <fmt/format.h>

#include <limits>

namespace nubo::quests {

namespace {

using Json = nlohmann::json;
template <class T>
using Read = std::expected<std::optional<T>, std::string>;

const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

Read<bool> flag(const Json& args, std::string_view key) {
    const auto* v = member(args, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return std::unexpected(fmt::format("{} must be true or false", key));
    return v->get<bool>();
}

// A JSON integer, or a text holding one (agents often quote numbers); never a fraction.
Read<std::int64_t> whole(const Json& args, std::string_view key, std::string_view refusal) {
    const auto* v = member(args, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(std::string(refusal));
        return v->get<std::int64_t>();
    }
    if (v->is_string()) {
        std::string_view t = core::text::trim(v->get_ref<const std::string&>());
        bool plus = t.starts_with('+');
        if (plus) t.remove_prefix(1);
        if (!(plus && t.starts_with('-')))
            if (auto n = core::env::parse_int(t)) return *n;
    }
    return std::unexpected(std::string(refusal));
}

Read<std::vector<Json>> list(const Json& args, std::string_view key, std::string_view refusal) {
    const auto* v = member(args, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) return std::unexpected(std::string(refusal));
    return v->get<std::vector<Json>>();
}

Read<std::string> text(const Json& args, std::string_view key, std::string_view refusal) {
    const auto* v = member(args, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return std::unexpected(std::string(refusal));
    return v->get<std::string>();
}

std::expected<ReviewerChoice, std::string> variant_of(const Json& entry) {
    std::optional<std::string> cli;
    std::string model;
    if (entry.is_string()) {
        model = entry.get<std::string>();
    } else if (entry.is_object()) {
        if (auto c = entry.find("cli"); c != entry.end() && c->is_string()) cli = c->get<std::string>();
        if (auto m = entry.find("model"); m != entry.end() && m->is_string()) model = m->get<std::string>();
    } else {
        return std::unexpected("each attempt variant needs a model");
    }
    auto made = ReviewerChoice::make(cli, model);
    if (!made) {
        auto sentence = std::move(made).error();
        core::text::replace_all(sentence, "a reviewer", "an attempt");
        core::text::replace_all(sentence, "reviewer CLI", "CLI");
        return std::unexpected(std::move(sentence));
    }
    return std::move(*made);
}

}  // namespace

bool ValidChoice::is_empty() const {
    return !attempt_variants && !pace && !context && !asking && !crew_variants && !attempts && !crew_size &&
           !plan_first && !ci_feedback;
}

QuestChoice QuestChoice::read_json(core::json::Reader& r) {
    QuestChoice c;
    c.plan_first = r.optional<bool>("plan_first");
    c.attempts = r.optional<std::int64_t>("attempts");
    c.attempt_variants = r.optional<std::vector<nlohmann::json>>("attempt_variants");
    c.ci_feedback = r.optional<bool>("ci_feedback");
    c.pace = r.optional<std::string>("pace");
    c.context = r.optional<std::string>("context");
    c.asking = r.optional<std::string>("asking");
    c.crew_size = r.optional<std::int64_t>("crew_size");
    c.crew_variants = r.optional<std::vector<nlohmann::json>>("crew_variants");
    c.executor = r.optional<nlohmann::json>("executor");
    if (c.executor && c.executor->is_null()) c.executor.reset();
    return c;
}

std::expected<QuestChoice, std::string> QuestChoice::from_args(const nlohmann::json& args) {
#define NUBO_TAKE(field, expr)                                        \
    do {                                                              \
        auto got_ = (expr);                                           \
        if (!got_) return std::unexpected(std::move(got_).error());   \
        c.field = std::move(*got_);                                   \
    } while (false)
    QuestChoice c;
    NUBO_TAKE(plan_first, flag(args, "plan_first"));
    NUBO_TAKE(ci_feedback, flag(args, "ci_feedback"));
    NUBO_TAKE(attempts, whole(args, "attempts", "attempts must be a whole number from 1 to 3"));
    NUBO_TAKE(attempt_variants,
              list(args, "attempt_variants", R"(attempt_variants must be a list of {"cli", "model"})"));
    NUBO_TAKE(pace, text(args, "pace", "pace must be normal, quick or urgent"));
    NUBO_TAKE(context, text(args, "context", R"(context must be "lean", "auto" or "full".)"));
    NUBO_TAKE(asking, text(args, "asking", "asking must be off, ask_agent or crew"));
    NUBO_TAKE(crew_size, whole(args, "crew_size", "crew_size must be a whole number from 2 to 4"));
    NUBO_TAKE(crew_variants,
              list(args, "crew_variants",
                   R"(crew_variants must be a list of up to 4 {"cli", "model"} entries, one per helper; an empty entry lets Nubo pick)"));
#undef NUBO_TAKE
    if (const auto* e = member(args, "executor")) c.executor = *e;
    return c;
}

std::expected<ValidChoice, std::string> QuestChoice::validate() const {
    ValidChoice out;
    std::optional<std::vector<nlohmann::json>> entries;
    if (executor) {
        if (attempt_variants || (attempts && *attempts > 1))
            return std::unexpected(
                "executor runs the quest once on that CLI and model; for several tries use attempts with "
                "attempt_variants instead");
        entries = std::vector<nlohmann::json>{*executor};
    } else {
        entries = attempt_variants;
    }
    if (entries) {
        std::vector<ReviewerChoice> variants;
        for (const auto& entry : *entries) {
            auto v = variant_of(entry);
            if (!v) return std::unexpected(std::move(v).error());
            variants.push_back(std::move(*v));
        }
        out.attempt_variants = std::move(variants);
    }
    auto n = static_cast<std::int64_t>(entries ? entries->size() : 0);
    if (!executor && !attempts) {
        if (n > kMaxAttempts) return std::unexpected(fmt::format("at most {} attempts", kMaxAttempts));
        if (n > 0) out.attempts = static_cast<std::int16_t>(n < 2 ? 2 : n);
    } else {
        auto a = attempts.value_or(1);
        if (a < 1 || a > kMaxAttempts) return std::unexpected(fmt::format("attempts must be 1 to {}", kMaxAttempts));
        if (n > a) return std::unexpected(fmt::format("{} attempt variants for {} attempts", n, a));
        out.attempts = static_cast<std::int16_t>(a);
    }
    if (out.attempts && plan_first == true && *out.attempts >= 2) return std::unexpected(std::string(kPlanOrAttempts));
    if (pace) {
        auto p = parse_pace(*pace);
        if (!p) return std::unexpected(std::move(p).error());
        if (*p == "quick" && ((out.attempts && *out.attempts >= 2) || plan_first == true))
            return std::unexpected(std::string(kQuickAlone));
        out.pace = std::move(*p);
    }
    if (context) {
        auto level = context::parse_quest_context(*context);
        if (!level) return std::unexpected(std::move(level).error());
        out.context = std::string(context::text_of(*level));
    }
    if (asking) {
        auto mode = parse_asking(*asking);
        if (!mode) return std::unexpected(std::move(mode).error());
        out.asking = std::string(text_of(*mode));
    }
    if (crew_size) {
        auto size = quests::crew_size(*crew_size);
        if (!size) return std::unexpected(std::move(size).error());
        out.crew_size = *size;
    }
    if (crew_variants) {
        std::optional<std::uint32_t> size;
        if (out.crew_size) size = static_cast<std::uint32_t>(*out.crew_size);
        auto cleaned = clean_crew_variants(*crew_variants, size);
        if (!cleaned) return std::unexpected(std::move(cleaned).error());
        out.crew_variants = std::move(*cleaned);
    }
    out.plan_first = plan_first;
    out.ci_feedback = ci_feedback;
    return out;
}

std::expected<std::string, std::string> parse_pace(std::string_view text) {
    auto pace = core::text::lower_ascii(core::text::trim(text));
    if (pace == "normal" || pace == "quick" || pace == "urgent") return pace;
    return std::unexpected("pace must be normal, quick or urgent");
}

}  // namespace nubo::quests
