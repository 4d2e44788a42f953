# Helpers shared by the set-up scripts; sourced, not run.
#
# PostgreSQL refuses to run as root, so when these scripts run as root the
# server runs as the `postgres` user (created by the postgresql package), and
# as the invoking user otherwise.

set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$REPO_ROOT/build"
# The clang build with AddressSanitizer and UndefinedBehaviorSanitizer; the
# fuzz targets are built here too.
SANITIZE_BUILD_DIR="$REPO_ROOT/build-asan"

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

is_root() { [ "$(id -u)" -eq 0 ]; }

# Runs a command with root rights: directly as root, through sudo otherwise.
as_root() {
  if is_root; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "root rights needed for '$*', and sudo is not installed"
  fi
}

# The directory of the newest installed PostgreSQL server binaries.
pg_bin_dir() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  [ -n "$dir" ] && [ -x "$dir/postgres" ] || die "no PostgreSQL server found under /usr/lib/postgresql"
  printf '%s\n' "$dir"
}

# The user the server runs as.
server_user() {
  if is_root; then echo postgres; else id -un; fi
}

# Runs a command as the server user, from a directory that user can enter.
as_server_user() {
  if is_root; then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

# Prints a TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local port _
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  die "no free TCP port found"
}

# Creates a cluster in DATA (owned by the server user), trusting local and
# loopback connections of the superuser `postgres`. SOCKET_DIR may be empty
# (TCP only). Further arguments go to initdb.
init_cluster() {
  local data="$1" socket_dir="$2" bin
  shift 2
  bin="$(pg_bin_dir)"
  as_server_user "$bin/initdb" -D "$data" -U postgres --auth=trust -E UTF8 --no-locale "$@" >/dev/null
  {
    echo
    echo "# set by scripts/common.sh"
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '${socket_dir//\'/\'\'}'"
  } | as_server_user tee -a "$data/postgresql.conf" >/dev/null
}

# Starts the cluster in DATA on a free port; extra server options follow.
# Prints the port. Retries on another port when the chosen one was taken.
start_cluster() {
  local data="$1" log="$2"
  shift 2
  local bin port attempt
  bin="$(pg_bin_dir)"
  for attempt in 1 2 3; do
    port="$(free_port)"
    if as_server_user "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 \
        -o "-p $port $*" start >/dev/null; then
      echo "$port"
      return 0
    fi
    say "PostgreSQL did not start on port $port (attempt $attempt); its log:"
    tail -n 20 "$log" >&2 || true
  done
  die "PostgreSQL would not start; see $log"
}

stop_cluster() {
  local data="$1" bin
  bin="$(pg_bin_dir)"
  as_server_user "$bin/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
    as_server_user "$bin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
}

# True when the cluster in DATA is running.
cluster_running() {
  local data="$1" bin
  bin="$(pg_bin_dir)"
  [ -f "$data/PG_VERSION" ] && as_server_user "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

# The port of the running cluster in DATA (fourth line of postmaster.pid).
cluster_port() {
  sed -n 4p "$1/postmaster.pid"
}

# Waits until the server on PORT accepts connections.
wait_ready() {
  local port="$1" _
  for _ in $(seq 1 60); do
    pg_isready -q -h 127.0.0.1 -p "$port" && return 0
    sleep 0.5
  done
  die "PostgreSQL on port $port does not accept connections"
}

# Further cmake options for build(), e.g. (-DPIPELINE_BUILD_BENCH=ON).
BUILD_OPTIONS=()

# Configures (Ninja, RelWithDebInfo, then BUILD_OPTIONS) and builds the given
# targets (all when none).
build() {
  say "Building in $BUILD_DIR"
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${BUILD_OPTIONS[@]}" >/dev/null
  if [ "$#" -gt 0 ]; then
    cmake --build "$BUILD_DIR" --target "$@"
  else
    cmake --build "$BUILD_DIR"
  fi
}

# Configures the sanitizer build (clang, Ninja, RelWithDebInfo) and builds the
# given targets (all when none).
build_sanitized() {
  say "Building with AddressSanitizer and UndefinedBehaviorSanitizer in $SANITIZE_BUILD_DIR"
  cmake -S "$REPO_ROOT" -B "$SANITIZE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DPIPELINE_SANITIZE=ON >/dev/null
  if [ "$#" -gt 0 ]; then
    cmake --build "$SANITIZE_BUILD_DIR" --target "$@"
  else
    cmake --build "$SANITIZE_BUILD_DIR"
  fi
}

# Starts a private PostgreSQL in a fresh directory under /tmp (which the server
# user can reach even when the repository is in a private home directory) and
# exports PIPELINE_TEST_DATABASE_URL for its superuser. The server and its data
# are removed when the calling script exits, whatever happens: this sets the
# script's EXIT, INT and TERM traps.
start_throwaway_cluster() {
  PG_TMP="$(mktemp -d /tmp/pipeline-test-pg.XXXXXX)"
  chmod 755 "$PG_TMP"
  trap remove_throwaway_cluster EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if is_root; then chown postgres: "$PG_TMP"; fi
  as_server_user mkdir "$PG_TMP/data" "$PG_TMP/run"
  say "Starting a throwaway PostgreSQL in $PG_TMP"
  init_cluster "$PG_TMP/data" "$PG_TMP/run" --no-sync
  local port
  port="$(start_cluster "$PG_TMP/data" "$PG_TMP/server.log" \
    -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=500)"
  wait_ready "$port"
  export PIPELINE_TEST_DATABASE_URL="postgresql://postgres@127.0.0.1:$port/postgres"
}

remove_throwaway_cluster() {
  local rc=$?
  if [ -f "$PG_TMP/data/postmaster.pid" ]; then
    stop_cluster "$PG_TMP/data"
  fi
  rm -rf "$PG_TMP" 2>/dev/null || as_root rm -rf "$PG_TMP" || true
  exit "$rc"
}
