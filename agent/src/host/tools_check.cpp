#include "agent/src/host/tools_check.hpp"

namespace nubo::tools_check {

host::JsonCell& store() {
    static host::JsonCell latest;
    return latest;
}

nlohmann::json snapshot() { return store().copy(); }

}  // namespace nubo::tools_check
