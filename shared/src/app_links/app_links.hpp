#pragma once
// Links into the web app.
#include <string>

namespace nubo::app_links {

// The app's base address: WORLD_APP_URL trimmed and without trailing "/", else the web front end
// on this machine (http://localhost and FRONTEND_PORT, 3000 by default).
std::string app_url();

}  // namespace nubo::app_links
