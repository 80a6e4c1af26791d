#!/usr/bin/env bash
# Cross-builds the Windows agent and its test programs with mingw-w64 and runs
# them under Wine on a private Xvfb: every Windows test program, the agent's
# selftest (which must fall back from duplication to GDI), and a serve
# session that a Linux test viewer drives (tests/wine). Ends with one
# "N passed, N failed" line.
#   scripts/windows/test.sh [BUILD_DIR]
# KSV_LINUX_BUILD names the Linux build that holds the test viewer (default:
# build, configured here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows}
linux_build=${KSV_LINUX_BUILD:-$root/build}
jobs=${KSV_JOBS:-8}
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
cleanup() {
  WINEPREFIX=$WINEPREFIX timeout 20 wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$logs"
}
trap cleanup EXIT

echo "creating the Wine prefix"
timeout 180 "$wine" wineboot --init >"$logs/wineboot.log" 2>&1 || { cat "$logs/wineboot.log"; exit 1; }
timeout 120 wineserver -w || true
# One server for all the runs that follow, so that each program starts fast.
timeout 5 wineserver -p >/dev/null 2>&1 || true

passed=0
failed=0
failures=()
record() {  # name status log
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $1"
  else
    failed=$((failed + 1))
    failures+=("$1")
    echo "FAIL $1 (exit $2)"
    tail -n 60 "$3"
  fi
}

for program in "$build"/tests/ksv_*_tests.exe; do
  name=$(basename "$program" .exe)
  status=0
  timeout 600 "$wine" "$program" --gtest_brief=1 >"$logs/$name.log" 2>&1 || status=$?
  record "$name: $(grep -E '^\[==========\] [0-9]+ tests' "$logs/$name.log" | tail -n 1 | cut -c14-)" \
    "$status" "$logs/$name.log"
done

status=0
timeout 300 "$wine" "$build/ksv-agent.exe" selftest >"$logs/selftest.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && grep -q 'using the GDI fallback' "$logs/selftest.log" &&
   [ "$(tail -n 1 "$logs/selftest.log" | tr -d '\r')" = "SELFTEST OK" ]; then
  record "ksv-agent.exe selftest: GDI fallback, SELFTEST OK" 0 "$logs/selftest.log"
else
  record "ksv-agent.exe selftest" "${status/#0/1}" "$logs/selftest.log"
fi

status=0
KSV_WINDOWS_AGENT="$build/ksv-agent.exe" KSV_WINDOWS_KEY_ECHO="$build/tests/ksv_key_echo.exe" KSV_WINE="$wine" \
  timeout 600 "$linux_build/tests/ksv_wine_tests" --gtest_brief=1 >"$logs/serve.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && grep -q 'SKIPPED' "$logs/serve.log"; then status=1; fi
record "ksv-agent.exe serve under Wine with a Linux viewer: $(grep -E '^\[==========\] [0-9]+ tests' "$logs/serve.log" | tail -n 1 | cut -c14-)" \
  "$status" "$logs/serve.log"

echo
if [ "$failed" -eq 0 ]; then
  echo "Windows build under Wine: $passed passed, $failed failed"
else
  echo "Windows build under Wine: $passed passed, $failed failed (${failures[*]})"
  exit 1
fi
