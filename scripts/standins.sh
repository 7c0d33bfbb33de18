#!/usr/bin/env bash
# Prints the method and full path of every route of nubo-api that is still bound to the
# routes::not_built stand-in, one a line, as the router itself lists them. A count goes to
# standard error. The table comes from the route-table program built with the project
# (build/api/route-table, or under $NUBO_BUILD_DIR); a first argument names another.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM=${1:-${NUBO_BUILD_DIR:-$ROOT/build}/api/route-table}
[ -x "$PROGRAM" ] || { echo "error: $PROGRAM is not built (ninja -C build route-table)" >&2; exit 1; }

TABLE=$("$PROGRAM")
awk -F '\t' '
  { total++ }
  $4 == "nubo::routes::not_built" { print $1 " " $2; standins++ }
  END { printf "%d of %d registrations in the table are stand-ins\n", standins, total > "/dev/stderr" }
' <<<"$TABLE"
