#include "shared/src/reports/reports_sql.hpp"

namespace nubo::reports {

std::string reader_sql(std::string_view alias, std::string_view viewer) {
    std::string a(alias), v(viewer);
    return "(" + a + ".owner_user_id = " + v + " OR " + a + ".visibility = 'public' OR " +
           "EXISTS (SELECT 1 FROM world_report_members wm WHERE wm.report_id = " + a + ".id AND wm.user_id = " + v +
           "))";
}

}  // namespace nubo::reports
