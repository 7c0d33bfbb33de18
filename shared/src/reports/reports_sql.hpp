#pragma once
// Who may read a report, as an SQL condition that every report query embeds.
#include <string>
#include <string_view>

namespace nubo::reports {

// The viewer owns the report aliased `alias`, it is public, or the viewer is one of its members.
// Both arguments are texts of the calling code (an alias and a parameter marker).
std::string reader_sql(std::string_view alias, std::string_view viewer);

}  // namespace nubo::reports
