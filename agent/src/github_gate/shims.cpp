#include "agent/src/github_gate/shims.hpp"

#include "core/env.hpp"

namespace nubo::github_gate {

std::string path_with_shims(const std::string& shims, const std::optional<std::string>& path) {
    if (shims.find(':') != std::string::npos) return shims;
    std::string out = shims;
    if (path)
        for (const auto& entry : core::env::path_list(*path))
            if (entry != shims) out += ":" + entry;
    return out;
}

}  // namespace nubo::github_gate
