#include "agent/tests/support/agent_program.hpp"

namespace nubo::testing {

const char* agent_binary() { return NUBO_AGENT_BINARY; }

}  // namespace nubo::testing
