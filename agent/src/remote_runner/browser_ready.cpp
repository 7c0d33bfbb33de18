#include "agent/src/remote_runner/browser_ready.hpp"

#include "agent/src/browser/setup.hpp"

namespace nubo::remote_runner {

bool browser_ready() {
    if (!browser::available()) return false;
    // The socket is the browser listener's, which runner start-up opens; until it has stored a
    // socket there is nothing to hand a job.
    return false;
}

}  // namespace nubo::remote_runner
