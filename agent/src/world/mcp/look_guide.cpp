// The hint on species and accessories that every look parameter carries after its own lead.
#include "agent/src/world/mcp/definitions.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace nubo::mcp {

namespace {

constexpr std::string_view kSpecies[] = {
    "human", "businessman", "kid",   "octopus", "bunny",   "crab",   "dino",  "dragon",  "frog",   "penguin",
    "duck",  "shark",       "robot", "ghost",   "axolotl", "bee",    "fox",   "cat",     "dog",    "panda",
    "bear",  "raccoon",     "sloth", "owl",     "peacock", "parrot", "mouse", "unicorn", "cactus", "mushroom"};
constexpr std::string_view kAccessories[] = {"glasses", "headphones",  "crown",    "wizard",   "beanie", "cap",
                                             "hardhat", "mortarboard", "headband", "bun",      "beard",  "scarf",
                                             "cape",    "cloak",       "apron",    "briefcase"};

}  // namespace

std::string look_guide(std::string_view lead) {
    return fmt::format(
        "{} species is one of {} (aliases like squid, rabbit, dinosaur, android, kitten, toadstool or succulent work "
        "too); person and any other species draw a human. accessories is a list from {} (one hat at a time: wizard, "
        "beanie, cap, hardhat, mortarboard, crown). archetype, outfit and palette are free text.",
        lead, fmt::join(kSpecies, ", "), fmt::join(kAccessories, ", "));
}

}  // namespace nubo::mcp
