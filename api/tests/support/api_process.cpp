#include "api/tests/support/api_process.hpp"

namespace nubo::testing {

const char* api_binary() { return NUBO_API_BINARY; }

}  // namespace nubo::testing
