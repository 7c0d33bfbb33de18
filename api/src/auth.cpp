#include "api/src/auth.hpp"

#include "core/env.hpp"

#include <sys/stat.h>

namespace nubo::auth {

bool auth_disabled() {
    auto v = core::env::get("AUTH_DISABLED");
    return v && *v == "true";
}

std::string default_bind_host(const char* docker_marker) {
    struct stat st {};
    if (::stat(docker_marker, &st) == 0) return "0.0.0.0";
    // Any value of the Kubernetes variable counts, even one that is not valid UTF-8.
    if (auth_disabled() && !core::env::is_set("KUBERNETES_SERVICE_HOST")) return "127.0.0.1";
    return "0.0.0.0";
}

}  // namespace nubo::auth
