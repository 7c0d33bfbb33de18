#pragma once
// The tool that controls a Mac's applications.

namespace nubo::apps {

// WORLD_APPS does not switch the tool off and agent-desktop is in a trusted program folder.
bool installed();

}  // namespace nubo::apps
