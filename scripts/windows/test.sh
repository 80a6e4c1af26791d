#!/usr/bin/env bash
# Cross-builds the Windows agent and its test programs with mingw-w64 and runs
# them under Wine on a private Xvfb: every Windows test program, the agent's
# selftest (which must fall back from duplication to GDI), and a serve
# session that a Linux test viewer drives (tests/wine). Ends with the tests
# that skipped under Wine, by program and with their reasons, and one
# "N passed, N failed" line. A failing run prints the logs of what failed and
# keeps all its Wine logs in BUILD_DIR/wine-logs.
#   scripts/windows/test.sh [BUILD_DIR]
# KSV_LINUX_BUILD names the Linux build that holds the test viewer (default:
# build, configured here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
linux_build=$(realpath -m "${KSV_LINUX_BUILD:-$root/build}")
# CI has the machine to itself; elsewhere leave room for other builds.
if [ -n "${CI:-}" ]; then jobs=${KSV_JOBS:-$(nproc)}; else jobs=${KSV_JOBS:-8}; fi
export KSV_JOBS=$jobs
wine=/usr/lib/wine/wine64

"$root/scripts/windows/deps.sh" "$build/deps"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$build/deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# The Linux side of the session test.
"$root/scripts/deps.sh"
if [ ! -f "$linux_build/build.ninja" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target ksv_wine_tests

. "$root/scripts/xvfb.sh"
KSV_FORCE_XVFB=1 KSV_X_DISPLAY=${KSV_X_DISPLAY:-150} ksv_start_xvfb
xvfb_pid=${KSV_XVFB_PID}

# A prefix of its own for this run. Wine's Mono and Gecko installers are
# switched off, so that creating the prefix never waits for a dialog.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/ksv-wine-XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" WINEARCH=win64
logs=$(mktemp -d /tmp/ksv-wine-logs-XXXXXX)
kept_logs=$build/wine-logs
rm -rf "$kept_logs"
cleanup() {
  WINEPREFIX=$WINEPREFIX timeout 20 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  if [ "${failed:-0}" -ne 0 ]; then
    rm -rf "$logs/peers"  # the peers' keys and data, not logs
    mv "$logs" "$kept_logs" && echo "the Wine logs of this run are in $kept_logs"
  fi
  rm -rf "$WINEPREFIX" "$logs"
}
trap cleanup EXIT

echo "creating the Wine prefix"
timeout 180 "$wine" wineboot --init >"$logs/wineboot.log" 2>&1 || { failed=1; cat "$logs/wineboot.log"; exit 1; }
timeout 120 /usr/lib/wine/wineserver -w || true
# One server for all the runs that follow, so that each program starts fast.
timeout 5 /usr/lib/wine/wineserver -p >/dev/null 2>&1 || true

passed=0
failed=0
failures=()
# "N tests ran, N skipped" from a Google Test log.
summary() {
  local ran skipped
  ran=$(grep -oE '^\[==========\] [0-9]+ tests? from' "$1" | tail -n 1 | grep -oE '[0-9]+' || true)
  skipped=$(grep -oE '^\[  SKIPPED \] [0-9]+ tests?' "$1" | tail -n 1 | grep -oE '[0-9]+' || true)
  echo "${ran:-0} tests ran, ${skipped:-0} skipped"
}
# "  Suite.Test: reason" for each test that skipped, from a Google Test XML
# report.
skipped_tests() {
  [ -f "$1" ] || return 0
  python3 - "$1" <<'PY'
import re, sys, xml.etree.ElementTree as tree
# Parameters of some tests are raw text that XML cannot carry (U+FFFF).
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
text = re.sub("[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]", "?", text)
for case in tree.fromstring(text).iter("testcase"):
    skip = case.find("skipped")
    if skip is None:
        continue
    # The message is the location, a line break and the reason.
    reason = " ".join(skip.get("message", "").split("\n")[1:]).strip() or "no reason given"
    print(f"  {case.get('classname')}.{case.get('name')}: {reason}")
PY
}
skips=""
record() {  # name status log
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $1"
  else
    failed=$((failed + 1))
    failures+=("$1")
    echo "FAIL $1 (exit $2)"
    tail -n 400 "$3"
  fi
}

# The peers of the Windows TLS client tests, which Wine cannot play itself
# (its Schannel does not serve, its NCrypt makes no device key): an outside
# TLS 1.2 server that reverses lines, and the Linux agent serving one session.
# Each serves one connection and is bounded by a time-out.
start_peers() {
  peers=$logs/peers
  mkdir -p "$peers"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=kestrava -days 1 \
    -keyout "$peers/key.pem" -out "$peers/cert.pem" 2>/dev/null
  openssl x509 -in "$peers/cert.pem" -outform DER -out "$peers/cert.der"
  coproc REVERSER { exec timeout 300 python3 "$root/tests/windows/tools/tls_line_reverser.py" "$peers/cert.pem" "$peers/key.pem"; }
  read -r -t 10 tls_peer_port <&"${REVERSER[0]}"
  peer_token=kestrava-windows-client-test
  peer_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  peer_pin=$("$linux_build/ksv-agent" device-id --data-dir "$peers/agent" | sed -n 's/^deviceId: //p')
  timeout 300 "$linux_build/ksv-agent" serve --port "$peer_port" --token "$peer_token" --data-dir "$peers/agent" \
    >"$logs/peer-agent.log" 2>&1 &
  peer_agent=$!
  for _ in $(seq 1 100); do  # up once it says so; a probe would use up its one session
    grep -q 'listening on' "$logs/peer-agent.log" && break
    sleep 0.1
  done
  peer_environment=(KSV_TLS_PEER_PORT="$tls_peer_port" KSV_TLS_PEER_CERT_DER="Z:$peers/cert.der"
    KSV_PEER_AGENT_PORT="$peer_port" KSV_PEER_AGENT_TOKEN="$peer_token" KSV_PEER_AGENT_PIN="$peer_pin")
}
stop_peers() {
  kill "${peer_agent:-}" "${REVERSER_PID:-}" 2>/dev/null || true
}

for program in "$build"/tests/ksv_*_tests.exe; do
  name=$(basename "$program" .exe)
  status=0
  environment=()
  if [ "$name" = ksv_windows_tests ]; then
    start_peers
    environment=("${peer_environment[@]}")
  fi
  env "${environment[@]}" timeout 300 "$wine" "$program" --gtest_brief=1 --gtest_output="xml:Z:$logs/$name.xml" \
    >"$logs/$name.log" 2>&1 || status=$?
  if [ "$name" = ksv_windows_tests ]; then stop_peers; fi
  record "$name: $(summary "$logs/$name.log")" "$status" "$logs/$name.log"
  skipped=$(skipped_tests "$logs/$name.xml" || echo "  (the report of $name could not be read)")
  if [ -n "$skipped" ]; then skips+="$name:"$'\n'"$skipped"$'\n'; fi
done

# The program as shipped: stripped, its debug information in a file beside it
# that it links to.
sections() { x86_64-w64-mingw32-objdump -h "$1" 2>&1 | awk '{print $2}' || true; }
megabytes() { awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", bytes / 1048576 }'; }
shipped=$(sections "$build/ksv-agent.exe")
debug_file=$(sections "$build/ksv-agent.exe.debug")
if ! grep -q '^\.debug_' <<<"$shipped" && grep -qx '\.gnu_debuglink' <<<"$shipped" &&
   grep -qx '\.debug_info' <<<"$debug_file"; then
  record "ksv-agent.exe stripped ($(megabytes "$build/ksv-agent.exe")), debug information in ksv-agent.exe.debug ($(megabytes "$build/ksv-agent.exe.debug"))" 0 /dev/null
else
  printf 'ksv-agent.exe:\n%s\nksv-agent.exe.debug:\n%s\n' "$shipped" "$debug_file" >"$logs/release.log"
  record "ksv-agent.exe stripped, with its debug information beside it" 1 "$logs/release.log"
fi

status=0
timeout 300 "$wine" "$build/ksv-agent.exe" selftest >"$logs/selftest.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && grep -q 'using the GDI fallback' "$logs/selftest.log" &&
   [ "$(tail -n 1 "$logs/selftest.log" | tr -d '\r')" = "SELFTEST OK" ]; then
  record "ksv-agent.exe selftest: GDI fallback, SELFTEST OK" 0 "$logs/selftest.log"
else
  record "ksv-agent.exe selftest" "${status/#0/1}" "$logs/selftest.log"
fi

status=0
KSV_WINDOWS_AGENT="$build/ksv-agent.exe" KSV_WINDOWS_KEY_ECHO="$build/tests/ksv_key_echo.exe" \
  KSV_WINDOWS_CLIPBOARD_PEER="$build/tests/ksv_clipboard_peer.exe" \
  KSV_WINDOWS_CLIPBOARD_HOG="$build/tests/ksv_clipboard_hog.exe" KSV_WINE="$wine" \
  timeout 600 "$linux_build/tests/ksv_wine_tests" --gtest_brief=1 >"$logs/serve.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && grep -q 'SKIPPED' "$logs/serve.log"; then status=1; fi
record "ksv-agent.exe serve under Wine with a Linux viewer: $(summary "$logs/serve.log")" "$status" "$logs/serve.log"

echo
skip_count=0
if [ -n "$skips" ]; then
  echo "Skipped under Wine, by program:"
  printf '%s' "$skips"
  skip_count=$(grep -c '^  ' <<<"$skips" || true)
fi
skip_note="$skip_count tests skipped inside them"
if [ "$failed" -eq 0 ]; then
  echo "Windows build under Wine: $passed passed, $failed failed; $skip_note"
else
  echo "Windows build under Wine: $passed passed, $failed failed (${failures[*]}); $skip_note"
  exit 1
fi
