#!/usr/bin/env bash
# Builds the agent and its tests and runs them.
#   scripts/test.sh [BUILD_DIR] [extra ctest arguments]
#   KSV_SANITIZE=address|thread picks a sanitizer build.
#   KSV_BUILD_TYPE=Debug builds without optimisation (RelWithDebInfo otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DKSV_SANITIZE="${KSV_SANITIZE:-}" \
  -DCMAKE_BUILD_TYPE="${KSV_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

. "$root/scripts/xvfb.sh"
KSV_FORCE_XVFB=1 ksv_start_xvfb

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
