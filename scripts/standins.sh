#!/usr/bin/env bash
# Prints the method and full path of every route of nubo-api that is still bound to the
# routes::not_built stand-in, one a line, read straight from the route table's source (no build
# needed). A count goes to standard error.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TABLE=${1:-$ROOT/api/src/routes/table.cpp}
[ -r "$TABLE" ] || { echo "error: cannot read $TABLE" >&2; exit 1; }

awk '
  # Each registration function mounts its routes under its group prefix.
  /^void register_person_routes\(/ { prefix = "/api"; next }
  /^void register_runner_routes\(/ { prefix = "/api/runner"; next }
  /^void register_(tool|public)_routes\(/ { prefix = ""; next }
  /^[[:space:]]*r\.(get|post|put|patch|del)</ {
    total++
    if (index($0, "not_built<") == 0) next
    line = $0
    sub(/^[[:space:]]*r\./, "", line)
    method = substr(line, 1, index(line, "<") - 1)
    method = (method == "del") ? "DELETE" : toupper(method)
    if (!match($0, /"[^"]*"/)) { print "error: no path on line " NR > "/dev/stderr"; failed = 1; next }
    print method " " prefix substr($0, RSTART + 1, RLENGTH - 2)
    standins++
  }
  END {
    printf "%d of %d registrations in the table are stand-ins\n", standins, total > "/dev/stderr"
    exit failed
  }
' "$TABLE"
