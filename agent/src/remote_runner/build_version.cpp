#include "agent/src/remote_runner/build_version.hpp"

#include <nubo_build_version.hpp>

namespace nubo::remote_runner {

std::string_view build_version() { return NUBO_BUILD_VERSION; }

}  // namespace nubo::remote_runner
