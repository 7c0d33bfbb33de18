#include "agent/src/world/prompts/persona.hpp"

#include "agent/src/world/prompts/texts.hpp"
#include "core/text.hpp"
#include "shared/src/approvals/approvals.hpp"
#include "shared/src/features/features.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/quests/time_limit.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::prompts {

namespace text = core::text;

namespace {

std::string persona_text(const Profile& agent) {
    if (agent.persona && !text::is_blank(*agent.persona)) return *agent.persona;
    return std::string(texts::kDefaultPersona);
}

std::string addendum(const Profile& agent) {
    if (!agent.system_prompt_addendum) return {};
    return std::string(texts::kAddendumHeading) + *agent.system_prompt_addendum;
}

std::string main_template() {
    std::string out(texts::kPersonaOpening);
    for (std::size_t i = 0; i < std::size(texts::kWorkingRules); ++i) {
        out += texts::kWorkingRules[i];
        out += '\n';
        if (i != texts::kQuestOptionsRule) continue;
        for (auto line : texts::kQuestOptionLines) {
            out += line;
            out += '\n';
        }
    }
    out += texts::kActionsHeading;
    for (auto line : texts::kExampleBlock) {
        out += line;
        out += '\n';
    }
    out += texts::kTemplateRules;
    return out;
}

std::string reviewer_block(const Profile& agent) {
    std::optional<quests::ReviewerChoice> choice;
    if (agent.reviewer) choice = quests::ReviewerChoice::from_value(*agent.reviewer);
    auto sentence = choice ? fmt::format(texts::kDefaultReviewer, choice->label())
                           : fmt::format(texts::kOwnModelReviewer, agent.cli, agent.model);
    return fmt::format(texts::kReviewerBlock, sentence);
}

std::string powers_block(const Profile& agent) {
    auto held = powers::held(agent.revoked_powers);
    auto holds = [&](std::string_view power) { return std::find(held.begin(), held.end(), power) != held.end(); };
    std::string out(texts::kPowersHeading);
    for (std::size_t i = 0; i < powers::kPowers.size(); ++i) {
        auto power = powers::kPowers[i];
        if (i > 0) out += '\n';
        out += fmt::format(holds(power) ? fmt::runtime(texts::kPowerHeld) : fmt::runtime(texts::kPowerRevoked), power,
                           texts::kPowerFragments[i]);
    }
    out += texts::kPowersClosing;
    if (holds("manage_agents")) out += texts::kDesignAgents;
    if (holds("install")) out += texts::kKeysAndKit;
    return out;
}

}  // namespace

std::string persona(const Profile& agent, std::string_view owner) {
    auto out = main_template() + reviewer_block(agent) + powers_block(agent);
    if (agent.is_main) out += texts::kMainAgent;
    if (std::find(agent.tags.begin(), agent.tags.end(), texts::kCartographerTag) != agent.tags.end())
        out += texts::kCartographer;
    text::replace_all(out, "{features}", features::prompt_block());
    text::replace_all(out, "{name}", agent.name);
    text::replace_all(out, "{owner}", owner);
    text::replace_all(out, "{persona}", persona_text(agent));
    text::replace_all(out, "{addendum}", addendum(agent));
    text::replace_all(out, "{default_limit}", std::to_string(quests::default_task_timeout_secs() / 60));
    return out;
}

std::string rules(const std::vector<rules::WorldRule>& all, std::string_view scope, std::string_view owner) {
    std::vector<std::string> paragraphs;
    std::string lines;
    for (const auto& rule : all) {
        if (rule.scope != "all" && rule.scope != scope) continue;
        if (!lines.empty()) lines += '\n';
        lines += "- " + std::string(text::trim(rule.body));
    }
    if (!lines.empty()) paragraphs.push_back(fmt::format(texts::kRulesFrom, owner) + "\n" + lines);
    auto approved = approvals::from_rules(all);
    if (!approved.approvals.empty()) {
        std::string p = scope == "talk" ? fmt::format(texts::kApprovedTalk, owner) : fmt::format(texts::kApprovedWork, owner);
        for (const auto& a : approved.approvals) p += "\n- " + a;
        if (approved.left_out > 0) p += "\n" + fmt::format(texts::kApprovedLeftOut, approved.left_out);
        paragraphs.push_back(std::move(p));
    }
    std::string out;
    for (const auto& p : paragraphs) {
        if (!out.empty()) out += "\n\n";
        out += p;
    }
    return out;
}

std::string teams(const std::vector<teams::TeamContext>& all, const Uuid& agent_id, std::string_view scope) {
    if (all.empty()) return {};
    std::string out(texts::kTeamsHeading);
    bool first = true;
    for (const auto& ctx : all) {
        const auto& team = ctx.team;
        bool lead = team.lead_agent_id == agent_id;
        auto channel = team.channel_name ? "#" + *team.channel_name : std::string(texts::kNoChannel);
        std::string p = fmt::format(texts::kTeamLine, lead ? texts::kTheLeadOf : texts::kOnTeam, team.name, channel);
        if (auto purpose = text::trim(team.purpose); !purpose.empty()) p += texts::kPurposeLine + std::string(purpose);
        if (scope == "talk") {
            std::string members;
            for (const auto& m : ctx.members) {
                if (!members.empty()) members += "; ";
                members += teams::member_line(m, team.lead_agent_id, teams::LineStyle::prompt);
            }
            p += texts::kMembersLine + members;
            if (lead) {
                p += "\n" + fmt::format(texts::kTeamLead, team.name, channel);
            } else {
                auto lead_name = ctx.lead_name();
                p += "\n" + fmt::format(texts::kTeamMember, channel,
                                        lead_name ? fmt::format(texts::kTheLead, *lead_name) : std::string(texts::kATeammate));
            }
        }
        if (auto team_rules = text::trim(team.rules); !team_rules.empty())
            p += "\n" + fmt::format(texts::kTeamRules, team_rules);
        if (!first) out += "\n\n";
        first = false;
        out += p;
    }
    return out;
}

std::string quick_system(const Profile& agent, std::string_view owner, bool in_thread, std::string_view rules_text) {
    auto situation = std::string(owner) + std::string(in_thread ? texts::kQuickThread : texts::kQuickChatOpened);
    auto extra = rules_text.empty() ? std::string() : "\n\n" + std::string(rules_text);
    return fmt::format(texts::kQuickSystem, agent.name, persona_text(agent), addendum(agent), situation, owner, extra);
}

}  // namespace nubo::prompts
