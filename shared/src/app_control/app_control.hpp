#pragma once
// An agent's requests that its owner help it in the owner's browser, or let it use apps: which
// pages may be offered, how the owner's answer reads, and the note that hands it to the agent.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::app_control {

// An absolute http or https address with a host, of at most 2,048 bytes.
bool help_url_ok(std::string_view address);
// The owner says the help is done ("done...", "signed in...", "ok", "okay", "yes").
bool is_help_done(std::string_view reply);
// The owner allows the apps ("allow...", "ok", "okay", "yes").
bool is_allow(std::string_view reply);
// The text on one line, its first `limit` characters (no mark of the cut).
std::string one_line(std::string_view text, std::size_t limit);
// The note that passes the owner's answer to a browser-help request on to the agent.
std::string help_note(std::string_view owner, std::string_view site, bool finished, std::string_view reply);

}  // namespace nubo::app_control
