#pragma once
// Who is calling: local mode and the default bind host. The rest of authentication (session
// tokens, app sessions, sign-in links, the three person-facing layers) lives here too.
#include <string>

namespace nubo::auth {

// Local mode is on only when AUTH_DISABLED is exactly "true".
bool auth_disabled();

// "0.0.0.0" in a container (the marker file exists), "127.0.0.1" in local mode outside
// Kubernetes, else "0.0.0.0".
std::string default_bind_host(const char* docker_marker = "/.dockerenv");

}  // namespace nubo::auth
