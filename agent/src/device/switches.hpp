#pragma once
// The device's on/off settings for its local tools (WORLD_BROWSER, WORLD_SCREEN, WORLD_APPS).

namespace nubo::device {

// The setting, trimmed, is exactly "0", "false" or "off"; unset counts as on.
bool switched_off(const char* name);

}  // namespace nubo::device
