#include "agent/tests/support/agent_program.hpp"

namespace nubo::testing {

const char* agent_binary() { return NUBO_AGENT_BINARY; }
const char* agent_tests_dir() { return NUBO_AGENT_TESTS_DIR; }

}  // namespace nubo::testing
