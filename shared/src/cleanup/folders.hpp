#pragma once
// Quest folders on a device: a quest's folder is the working_dir of its task session there, and
// only one session writes in a folder at a time.
#include "core/db/alias.hpp"

#include <string>

namespace nubo::cleanup {

// Session `held` works in the same folder as session `session`.
std::string shares_folder_sql(core::db::Alias held, core::db::Alias session);
// Run `run` (of session `session`) may use its folder now: it writes in no folder, or no session
// in that folder is busy (a writer running or leased; or, for a run other than a publish, another
// live session's queued publish, automatic review in progress, or run that carries on).
std::string folder_free_sql(core::db::Alias run, core::db::Alias session);

}  // namespace nubo::cleanup
