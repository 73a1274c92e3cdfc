#!/usr/bin/env bash
# scripts/run without a display, stopped with Ctrl+C as a terminal sends it (SIGINT to its whole
# foreground process group): Pelm ends through its own shutdown while its private X server is still
# there, and the server ends after it.
# Usage: RunScriptInterruptTest.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
source_folder=$1
build_folder=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/pelm-run-test.XXXXXX")
group=
finish() {
  [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# The script under test beside setup and build that do nothing: this build is the one it starts.
mkdir -p "$work/scripts" "$work/home"
cp "$source_folder/scripts/run" "$work/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$work/scripts/setup"
cp "$work/scripts/setup" "$work/scripts/build"
chmod +x "$work/scripts/setup" "$work/scripts/build"

# A user's terminal: no display, a home of its own; the script leads a process group of its own. Nothing
# leaves this computer: the gateway, the update check and the sign-in services are closed local ports.
closed=http://127.0.0.1:9
mkdir -p "$work/home/.config/Pelm"
printf '[signIn]\nidentityToolkitURL=%s\nsecureTokenURL=%s\ngoogleAuthorizationURL=%s\ngoogleTokenURL=%s\n' \
  "$closed" "$closed" "$closed" "$closed" >"$work/home/.config/Pelm/endpoints.conf"
env -u DISPLAY -u WAYLAND_DISPLAY -u PELM_INJECT -u PELM_CRASH_DSN HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  PELM_GATEWAY_HOST=127.0.0.1 PELM_GATEWAY_PORT=9 PELM_GATEWAY_TLS=false PELM_ANALYTICS=0 \
  PELM_UPDATE_FEED_URL="$closed/appcast.xml" PELM_BUILD_DIR="$build_folder" TMPDIR="$work" \
  setsid bash "$work/scripts/run" >"$work/output" 2>&1 </dev/null &
group=$!

for _ in $(seq 1 600); do
  grep -q "Ctrl+C stops it" "$work/output" && break
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Ctrl+C stops it" "$work/output"; then
  echo "FAIL: Pelm did not come up on the private X server:" >&2
  cat "$work/output" >&2
  exit 1
fi
sleep 1

kill -INT -- "-$group"
for _ in $(seq 1 300); do
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$group" 2>/dev/null; then
  echo "FAIL: scripts/run did not end within 30 s of Ctrl+C" >&2
  cat "$work/output" >&2
  exit 1
fi
group_left=false
kill -0 -- "-$group" 2>/dev/null && group_left=true
group=
if grep -qiE "XIO|connection broke|fatal IO error" "$work/output"; then
  echo "FAIL: the X server ended under Pelm:" >&2
  cat "$work/output" >&2
  exit 1
fi
if ! grep -q "shutting down" "$work/output"; then
  echo "FAIL: Pelm did not shut down by itself:" >&2
  cat "$work/output" >&2
  exit 1
fi
if [ "$group_left" = true ]; then
  echo "FAIL: processes of scripts/run left running" >&2
  exit 1
fi
echo "PASS: Ctrl+C ended Pelm, then its X server"
