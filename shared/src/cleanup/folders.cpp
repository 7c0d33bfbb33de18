#include "shared/src/cleanup/folders.hpp"

#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

namespace nubo::cleanup {

std::string shares_folder_sql(core::db::Alias held, core::db::Alias session) {
    return fmt::format("({0}.role = 'task' AND {0}.working_dir = {1}.working_dir AND "
                       "{0}.runner_id IS NOT DISTINCT FROM {1}.runner_id)",
                       held.text(), session.text());
}

std::string folder_free_sql(core::db::Alias run, core::db::Alias session) {
    return fmt::format(
        R"((NOT ({0}.kind IN ('task', 'followup', 'publish') AND {1}.role = 'task'
      AND NULLIF(btrim({1}.working_dir, E' \t\r\n'), '') IS NOT NULL)
 OR NOT EXISTS (
    SELECT 1 FROM agent_sessions held
     WHERE {2}
       AND (EXISTS (SELECT 1 FROM session_runs hw
                     WHERE hw.session_id = held.id AND hw.kind IN ('task', 'followup', 'publish')
                       AND (hw.status = 'running'
                            OR EXISTS (SELECT 1 FROM runner_leases hl
                                        WHERE hl.run_id = hw.id AND hl.status IN ('active', 'finishing'))))
            OR ({0}.kind <> 'publish' AND held.id <> {1}.id AND held.status <> 'archived'
                AND (EXISTS (SELECT 1 FROM session_runs hp
                              WHERE hp.session_id = held.id AND hp.kind = 'publish' AND hp.status = 'queued')
                     OR EXISTS (SELECT 1 FROM agent_sessions rv JOIN session_runs rr ON rr.session_id = rv.id
                                 WHERE rv.parent_session_id = held.id AND rv.role = 'review'
                                   AND NOT {3}
                                   AND rr.kind = 'review'
                                   AND (rr.status IN ('queued', 'running')
                                        OR EXISTS (SELECT 1 FROM runner_leases rl
                                                    WHERE rl.run_id = rr.id AND rl.status IN ('active', 'finishing'))))
                     OR EXISTS (SELECT 1 FROM session_runs hc
                                 WHERE hc.session_id = held.id AND hc.carries_on IS NOT NULL)))))))",
        run.text(), session.text(), shares_folder_sql("held", session), runs::review_asked_by_hand_sql("rv"));
}

}  // namespace nubo::cleanup
