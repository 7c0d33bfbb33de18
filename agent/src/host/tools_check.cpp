#include "agent/src/host/tools_check.hpp"

namespace nubo::tools_check {

Store& store() {
    static Store s;
    return s;
}

nlohmann::json snapshot() {
    auto& s = store();
    std::lock_guard g(s.mutex);
    return s.latest.value_or(nlohmann::json::object());
}

}  // namespace nubo::tools_check
