#pragma once
// The screen capture tool of a Mac.

namespace nubo::screen {

// /usr/sbin/screencapture is a file and WORLD_SCREEN does not switch the tool off.
bool installed();

}  // namespace nubo::screen
