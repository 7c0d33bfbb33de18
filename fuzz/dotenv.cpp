// A .env file's text, loaded into the environment. Variables it sets are taken out again after
// each input, so inputs stay independent and the environment does not grow.
#include "core/env.hpp"
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" char** environ;

namespace {

std::set<std::string> names() {
    std::set<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        out.emplace(entry.substr(0, entry.find('=')));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string> before = names();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)nubo::core::env::apply_dotenv(text);
    for (const auto& name : names()) {
        if (before.contains(name)) continue;
        (void)nubo::core::env::get(name.c_str());
        nubo::core::env::unset(name.c_str());
    }
    return 0;
}
