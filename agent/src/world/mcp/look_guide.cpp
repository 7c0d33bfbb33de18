// The hint on species and accessories that every look parameter carries after its own lead.
#include "agent/src/world/mcp/definitions.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kSpecies[] = {
    "human", "businessman", "kid",   "octopus", "bunny",   "crab",   "dino",  "dragon",  "frog",   "penguin",
    "duck",  "shark",       "robot", "ghost",   "axolotl", "bee",    "fox",   "cat",     "dog",    "panda",
    "bear",  "raccoon",     "sloth", "owl",     "peacock", "parrot", "mouse", "unicorn", "cactus", "mushroom"};
constexpr std::string_view kAccessories[] = {"glasses", "headphones",  "crown",    "wizard",   "beanie", "cap",
                                             "hardhat", "mortarboard", "headband", "bun",      "beard",  "scarf",
                                             "cape",    "cloak",       "apron",    "briefcase"};

template <std::size_t N>
void append_joined(std::string& out, const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
}

}  // namespace

std::string look_guide(std::string_view lead) {
    std::string out(lead);
    out += " species is one of ";
    append_joined(out, kSpecies);
    out +=
        " (aliases like squid, rabbit, dinosaur, android, kitten, toadstool or succulent work too); person and any "
        "other species draw a human. accessories is a list from ";
    append_joined(out, kAccessories);
    out +=
        " (one hat at a time: wizard, beanie, cap, hardhat, mortarboard, crown). archetype, outfit and palette are "
        "free text.";
    return out;
}

}  // namespace nubo::mcp
