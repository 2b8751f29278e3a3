#!/usr/bin/env bash
# Builds everything (setting up what it lacks) and runs every test under a virtual display, then
# the arm64 build's tests under qemu-user, then runs them again from two checking builds in folders
# of their own: the tests of the background jobs and of the carrier built with ThreadSanitizer, and
# every test built with AddressSanitizer and UndefinedBehaviorSanitizer. Quickest first, so that a
# plain failure shows early.
# Extra arguments go to every ctest run; QVN_ARM64=0 leaves the arm64 stage out, QVN_SANITIZERS=0
# the checking builds.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage_start=$SECONDS
stage() {
  echo "test.sh: $1 took $((SECONDS - stage_start)) s" >&2
  stage_start=$SECONDS
}
run_tests() {
  xvfb-run -a -s '-screen 0 1280x800x24' ctest --test-dir "$@" --output-on-failure -j2
}

build=$(scripts/configure.sh test | tail -n1)
stage "set-up"
cmake --build "$build"
stage "build"
run_tests "$build" "$@"
stage "tests"

# arm64 (scripts/configure.sh with QVN_ARCH=arm64): only what this stage runs is built. The unit
# tests that start no window, the console modes through the real launcher, and this machine's pipe
# tool against the arm64 one (transport_cross_pipe). The emulated launcher does draw its window
# under Xvfb (Mesa's llvmpipe for arm64), but some 10 s of CPU for its first frames: too slow for
# the window tests' one-minute bound on a loaded machine, so none runs here.
if [ "${QVN_ARM64:-1}" != 0 ]; then
  arm64_units='common_tests|checks_tests|save_history_tests|controls_tests|net_tests|transport_tests|transport_wire_tests|update_tests'
  arm64_whole='NoWindow\.HelpVersionAndNoDisplay|Play\.ConsoleDumpCheck|Play\.PlayWithABadSaveStartsNothing|History\.ConsoleRestoreAndItsUndo|UpdateCheck\..*|UpdateCheckHttps\..*|transport_cross_pipe'
  arm64=$(QVN_ARCH=arm64 QVN_BUILD_DIR="$build-arm64" scripts/configure.sh test \
    -DQVN_HOST_CARRIER_PIPE="$(cd "$build" && pwd -P)/bin/vantorell-carrier-pipe" | tail -n1)
  cmake --build "$arm64" --target vantorell-launcher vantorell-carrier-pipe appimage-runtime \
    ${arm64_units//|/ } window_tests play_tests update_process_tests
  # Left out, for the emulator's sake: the death test re-executes the test program itself (an
  # arm64 program, which only qemu can start), and qemu-user turns posix_spawn's vfork into a
  # fork, so a program that cannot be started is told by exit code 127, not by spawn's error.
  arm64_not='JobDeathTest\..*|Spawn\.EnvironmentChangesOutputAndBounds|Restart\.NewProcessGetsItsArgumentsTheReadyPipeAndOnlyTheStandardStreams'
  run_tests "$arm64" -L "^($arm64_units)\$" -E "^($arm64_not)\$" "$@"
  run_tests "$arm64" -R "^($arm64_whole)\$" "$@"
  stage "arm64 build and tests under emulation"
fi
[ "${QVN_SANITIZERS:-1}" = 0 ] && exit 0
whole_program='^startup_bench_round$|^packaging$|^flatpak_sandbox$'

# System libraries' own findings, named by library (a report with a frame of ours still fails).
supp=$PWD/scripts/sanitizers
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1"
tsan=$(QVN_BUILD_DIR="$build-tsan" scripts/configure.sh test -DQVN_SANITIZE=thread | tail -n1)
cmake --build "$tsan" --target common_tests net_session_tests transport_tests transport_stun_tests \
  transport_two_process_tests transport_pipe_tests transport_wire_tests transport_relay_tests \
  transport_nat_lab_tests
# Only the built tests: the folder's list also names the executables this build left out, and the
# whole-program rounds (start-up benchmark, packaging, the Flatpak) that the plain stage has run.
run_tests "$tsan" -E "$whole_program|_NOT_BUILT\$|^transport_netns_loss\$" --repeat until-pass:2 "$@"
stage "ThreadSanitizer build and tests"
unset TSAN_OPTIONS

# The checking builds run several times slower than the plain one, so a window test whose bound a
# loaded machine reaches is run once more (the plain stage above gives no second chance).
# A window test starts the launcher with libc.so.6 preloaded (to see the opener drop LD_PRELOAD);
# ASan would refuse to start with a library ahead of its runtime, which is harmless for libc.
# GCC 12's runtime intercepts __tls_get_addr and takes a thread's dynamic TLS block that happens to
# start 16 bytes into a page for one with the header of glibc before 2.25, reading the two words in
# front of it as its bounds: LeakSanitizer's tracer then dies with "Tracer caught signal 11" on the
# way out of a launcher that loaded the GL driver (which keeps dynamic TLS in its threads). Without
# the interceptor the leak check does not scan dynamic TLS, which holds only the driver's memory
# (named in lsan.supp).
export ASAN_OPTIONS="verify_asan_link_order=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
asan=$(QVN_BUILD_DIR="$build-asan" scripts/configure.sh test -DQVN_SANITIZE=address | tail -n1)
cmake --build "$asan"
run_tests "$asan" -E "$whole_program" --repeat until-pass:2 "$@"
stage "AddressSanitizer build and tests"
echo "test.sh: all stages took $((SECONDS - started)) s" >&2
