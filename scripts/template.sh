# Brings the test template database up to the schema that nubo-api's migrations define, by
# starting the real server on it and stopping it once its migrations are done.
# Needs NUBO_TEST_PG (libpq keyword text of the test server) and NUBO_TEST_TEMPLATE (an existing
# database); uses log and die from lib.sh.
# shellcheck shell=bash

NUBO_TEMPLATE_TIMEOUT=${NUBO_TEMPLATE_TIMEOUT:-120}

# prepare_template BUILD_DIR
prepare_template() {
  local build_dir=${1:?usage: prepare_template BUILD_DIR}
  local bin="$build_dir/api/nubo-api"
  [ -x "$bin" ] || die "nubo-api not found at $bin: build it first"
  [ -n "${NUBO_TEST_PG:-}" ] || die "NUBO_TEST_PG is not set"
  [ -n "${NUBO_TEST_TEMPLATE:-}" ] || die "NUBO_TEST_TEMPLATE is not set"

  log "migrating the template database $NUBO_TEST_TEMPLATE"
  local work out fd pid line status
  work=$(mktemp -d /tmp/nubo-template.XXXXXX)
  out="$work/nubo-api.log"
  : >"$out"

  # Run from an empty folder, so no .env or config.yaml of the checkout is read; leave out the
  # settings that would switch migrations off or reach outside services, and the index build,
  # which stopping the server could leave half done in every copy of the template.
  exec {fd}< <(cd "$work" && exec env -u AUTO_MIGRATE -u SELF_URL -u WORLD_LOGS_URL -u WORLD_METRICS_URL \
    DATABASE_URL="$NUBO_TEST_PG dbname=$NUBO_TEST_TEMPLATE" PORT=0 API_BIND_HOST=127.0.0.1 \
    AUTH_DISABLED=true NO_COLOR=1 WORLD_SEARCH_INDEX=off "$bin" 2>&1)
  pid=$!

  # Read the server's output as it comes; it idles once it serves, so stop at the line.
  local deadline=$((SECONDS + NUBO_TEMPLATE_TIMEOUT)) remaining result=""
  while :; do
    remaining=$((deadline - SECONDS))
    if [ "$remaining" -le 0 ]; then
      result="did not report its migrations done within ${NUBO_TEMPLATE_TIMEOUT}s"
      break
    fi
    if IFS= read -r -t "$remaining" line <&"$fd"; then
      printf '%s\n' "$line" >>"$out"
      if [[ $line == *"database migrations up to date"* ]]; then
        break
      fi
    elif [ $? -gt 128 ]; then
      result="did not report its migrations done within ${NUBO_TEMPLATE_TIMEOUT}s"
      break
    else
      [ -n "$line" ] && printf '%s\n' "$line" >>"$out"
      status=0
      wait "$pid" 2>/dev/null || status=$?
      result="exited (status $status) before its migrations were done"
      break
    fi
  done

  kill "$pid" 2>/dev/null || true
  exec {fd}<&-
  wait "$pid" 2>/dev/null || true

  if [ -n "$result" ]; then
    printf '%s\n' "---- nubo-api output ----" >&2
    cat "$out" >&2
    printf '%s\n' "-------------------------" >&2
    rm -rf "$work"
    die "preparing the template database failed: nubo-api $result"
  fi
  rm -rf "$work"
}
