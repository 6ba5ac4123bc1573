#!/usr/bin/env bash
# Sets everything up and runs Velko against a local test server with the demo
# seed: builds the page with the local server as its built-in default address,
# builds the shell around it, starts the server, then the client. Ctrl+C or
# "Quit Velko" ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${VELKO_TRIAL_PORT:-8765}
SERVER="http://127.0.0.1:$PORT"

bash scripts/setup-deps.sh

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop session (DISPLAY is not set); start Velko from a graphical session" >&2
  exit 1
fi

echo "run: building the page for $SERVER"
VITE_DEFAULT_SERVER="$SERVER" npx -w web vite build --outDir "$PWD/build-local/web-dist" --emptyOutDir >/dev/null
echo "run: building the shell"
cmake -S . -B build-local -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKO_WEB_DIST="$PWD/build-local/web-dist" >/dev/null
cmake --build build-local --parallel --target velko

echo "run: starting the test server on $SERVER"
# node itself (not an npx wrapper) so that stopping $server stops the server.
node --import tsx testserver/src/main.ts --port "$PORT" --seed demo --print-mail &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -fsS "$SERVER/health" >/dev/null 2>&1 && break
  sleep 0.1
done

build-local/src/velko
