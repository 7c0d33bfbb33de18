# Shared by the run and test scripts: packages, the build, and a PostgreSQL cluster of our own.
# shellcheck shell=bash

NUBO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

NUBO_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache git curl
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libssl-dev zlib1g-dev libbrotli-dev libzstd-dev libpq-dev libyaml-dev libicu-dev libre2-dev
  libsodium-dev libhowardhinnant-date-dev libcurl4-openssl-dev libpugixml-dev libsqlite3-dev
  libgtest-dev libgmock-dev postgresql
  zsh bubblewrap procps lsof util-linux openssh-client
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# clang for scripts/test.sh --clang and the fuzz harnesses (fuzz/run.sh): the first clang of
# Debian 12 that compiles libstdc++'s std::expected, and its sanitizer and libFuzzer runtimes.
NUBO_CLANG_PACKAGES=(clang-16 libclang-rt-16-dev)
NUBO_CLANG=clang-16
NUBO_CLANGXX=clang++-16

# Installs what is missing (the project's packages, or those named) when we are root; otherwise
# names it and stops.
ensure_packages() {
  local missing=() p wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${NUBO_PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    die "missing Debian packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})"
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || die "apt-get update failed"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || die "apt-get install failed"
  # The postgresql package starts a system cluster of its own; ours runs beside it, so leave it.
}

# Configures and builds into build/ (or $NUBO_BUILD_DIR), with $NUBO_JOBS jobs (default: one per core).
# NUBO_CMAKE_OPTIONS (an array) is passed to the first configure of the folder.
NUBO_CMAKE_OPTIONS=()
build() {
  local dir=${NUBO_BUILD_DIR:-$NUBO_ROOT/build}
  local jobs
  jobs=${NUBO_JOBS:-$(nproc)}
  if [ ! -f "$dir/build.ninja" ]; then
    log "configuring $dir"
    cmake -S "$NUBO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${NUBO_BUILD_TYPE:-RelWithDebInfo} \
      "${NUBO_CMAKE_OPTIONS[@]}" >/dev/null || die "cmake failed"
  fi
  log "building"
  ninja -C "$dir" -j "$jobs" "$@" || die "build failed"
}

pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  die "PostgreSQL server programs not found (package postgresql)"
}

# PostgreSQL refuses to run as root: when we are root it runs as the user nubo-pg.
PG_USER=""
pg_user_setup() {
  if [ "$(id -u)" -eq 0 ]; then
    PG_USER=nubo-pg
    id -u "$PG_USER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$PG_USER"
  else
    PG_USER=$(id -un)
  fi
}

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$PG_USER" -- "$@"
  else
    "$@"
  fi
}

# pg_start DATA_DIR SOCKET_DIR PORT LISTEN_ADDRESSES [EXTRA_SERVER_OPTIONS [INITDB_OPTIONS...]]
pg_start() {
  local data=$1 sock=$2 port=$3 listen=$4 extra=${5:-} bin
  shift 5 2>/dev/null || shift $#
  bin=$(pg_bin)
  pg_user_setup
  mkdir -p "$data" "$sock"
  [ "$(id -u)" -eq 0 ] && chown "$PG_USER" "$data" "$sock"
  chmod 700 "$data"
  if [ ! -f "$data/PG_VERSION" ]; then
    log "initdb $data"
    as_pg "$bin/initdb" -D "$data" -U "$PG_USER" -E UTF8 --locale=C.UTF-8 "$@" >/dev/null \
      || die "initdb failed"
  fi
  if as_pg "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    return 0
  fi
  as_pg "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 \
    -o "-p $port -k $sock -c listen_addresses='$listen' -c max_connections=400 $extra" \
    start >/dev/null || { tail -20 "$data/server.log" >&2; die "PostgreSQL did not start"; }
}

pg_stop() {
  local data=$1
  as_pg "$(pg_bin)/pg_ctl" -D "$data" -m fast stop >/dev/null 2>&1 || true
}

# Runs psql against the cluster as its superuser.
pg_psql() {
  local sock=$1 port=$2
  shift 2
  as_pg "$(pg_bin)/psql" -h "$sock" -p "$port" -U "$PG_USER" -v ON_ERROR_STOP=1 -qAt "$@"
}
