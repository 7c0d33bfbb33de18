#pragma once
// The powers an agent can hold. Every agent holds every power but those revoked from it; lists of
// powers that this module makes follow the catalogue's order.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::powers {

struct Power {
    std::string_view name;
    std::string_view description;  // what agents are told the power lets them do
};

inline constexpr std::array<Power, 11> kCatalogue = {{
    {"manage_agents",
     "create new agents, change agents' model, CLI, persona and look, and move agents (or yourself) between "
     "execution devices"},
    {"assign_others", "create tasks for other agents"},
    {"schedules", "set up routines that wake an agent on a schedule"},
    {"install", "install skills and MCP servers, and equip installed ones on other agents"},
    {"oversee",
     "follow up on and request reviews of other agents' task sessions, and see who holds which environment keys"},
    {"manage_quests",
     "cancel or delete quests that are stuck or no longer needed, several at once, stopping their running work; other "
     "agents' quests also need oversee"},
    {"feeds",
     "watch RSS or Atom feeds and receive webhooks such as Alertmanager alerts, which wake an agent when something new "
     "arrives"},
    {"teams",
     "group your person's agents into teams that share a channel, change or remove those teams, and give quests to a "
     "team"},
    {"worldbuild", "grow your person's Nubo with regions, portals, characters and ambience"},
    {"govern", "pause and resume your person's agents and set their daily budgets and approval modes, when your person asks"},
    {"manage_powers",
     "grant or revoke powers for other agents, change your owner's rules, and share environment keys between their "
     "agents"},
}};

// Exactly one of the catalogue's names (no trimming, case kept).
bool is_power(std::string_view name);
// The catalogue's names that some entry equals after trimming, in catalogue order, each once.
std::vector<std::string> normalize(const std::vector<std::string>& names);

}  // namespace nubo::powers
