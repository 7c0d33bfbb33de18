#pragma once
// Whether a job may be given the agent browser now.

namespace nubo::remote_runner {

// The browser is available on this device and the runner's browser socket is open.
bool browser_ready();

}  // namespace nubo::remote_runner
