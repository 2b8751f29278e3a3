#!/bin/sh
# Stand-in start script for the launcher's tests. It writes what a first run writes to its
# output (the run log) and ends the way the test asks, all chosen through the environment:
#   QVN_FIXTURE_DUMP=FILE     write the arguments, working folder, process group, open
#                             descriptors and the environment to FILE first
#   QVN_FIXTURE_BUILD=1       print a first-run build: recompiler, recompiling, game build,
#                             then the traced line that starts the game
#   QVN_FIXTURE_GATE=DIR      with BUILD: before build step N (1..4) and after the
#                             line that starts the game (5) wait for DIR/goN
#   QVN_FIXTURE_LINES=N       print "line 1" to "line N"
#   QVN_FIXTURE_IGNORE_TERM=1 log and otherwise ignore each SIGTERM, start a child that ignores
#                             it too (its pid goes to DIR/child when GATE is set), and never
#                             end by itself
#   QVN_FIXTURE_SIGNAL=NAME   end by that signal (SEGV, ...)
#   QVN_FIXTURE_EXIT=CODE     end with that code (default 0)
#   QVN_FIXTURE_DAMAGE=FILE   overwrite four bytes in the middle of FILE (a save the game
#                             broke), once: not when the file QVN_FIXTURE_ONCE exists, which
#                             it then creates

if [ -n "$QVN_FIXTURE_DUMP" ]; then
  # Read before the redirection below changes descriptor 1.
  stdin=$(readlink /proc/$$/fd/0) stdout=$(readlink /proc/$$/fd/1)
  stderr=$(readlink /proc/$$/fd/2) fds=$(ls /proc/$$/fd)
  {
    for a in "$0" "$@"; do printf 'arg:%s\n' "$a"; done
    printf 'cwd:%s\n' "$(pwd -P)"
    printf 'pid:%s\n' "$$"
    printf 'pgid:%s\n' "$(cut -d' ' -f5 /proc/$$/stat)"
    printf 'stdin:%s\nstdout:%s\nstderr:%s\n' "$stdin" "$stdout" "$stderr"
    for f in $fds; do printf 'fd:%s\n' "$f"; done
    env | sed 's/^/env:/'
  } > "$QVN_FIXTURE_DUMP.part"
  mv "$QVN_FIXTURE_DUMP.part" "$QVN_FIXTURE_DUMP"
fi

gate() {
  [ -n "$QVN_FIXTURE_GATE" ] || return 0
  n=0
  while [ ! -e "$QVN_FIXTURE_GATE/go$1" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
}

if [ "$QVN_FIXTURE_BUILD" = 1 ]; then
  port=$(cd "$(dirname "$0")" && pwd -P)
  gate 1
  echo "+ cmake -S $port -B $port/build -G Ninja"
  echo "-- Configuring done"
  echo "+ cmake --build $port/build --target qvn_recompile"
  echo "[1/40] Building CXX object tools/CMakeFiles/qvn_recompile.dir/main.cpp.o"
  echo "[3/40] Building CXX object tools/CMakeFiles/qvn_recompile.dir/elf.cpp.o"
  gate 2
  echo "play-linux: recompiling $1/eboot.bin"
  echo "[7/9] recompiler pass counters are not build counters"
  gate 3
  echo "+ cmake --build $port/build --target qvn_run -j2"
  echo "[249/1000] Building C object CMakeFiles/qvn_run.dir/gen/eboot_0248.c.o"
  echo "warning: something the compiler said"
  echo "[250/1000] Building C object CMakeFiles/qvn_run.dir/gen/eboot_0249.c.o"
  gate 4
  echo "+ $port/build/qvn_run $*"
  gate 5
fi

if [ -n "$QVN_FIXTURE_DAMAGE" ] && [ ! -e "${QVN_FIXTURE_ONCE:-/nonexistent}" ]; then
  printf 'XXXX' | dd of="$QVN_FIXTURE_DAMAGE" bs=1 seek=1000 conv=notrunc 2>/dev/null
  [ -n "$QVN_FIXTURE_ONCE" ] && : > "$QVN_FIXTURE_ONCE"
fi

if [ -n "$QVN_FIXTURE_LINES" ]; then
  i=1
  while [ $i -le "$QVN_FIXTURE_LINES" ]; do echo "line $i"; i=$((i + 1)); done
fi

if [ "$QVN_FIXTURE_IGNORE_TERM" = 1 ]; then
  trap 'echo "fixture: SIGTERM ignored"' TERM
  (trap '' TERM; exec sleep 600) &
  [ -n "$QVN_FIXTURE_GATE" ] && echo $! > "$QVN_FIXTURE_GATE/child"
  while :; do sleep 0.2; done
fi

if [ -n "$QVN_FIXTURE_SIGNAL" ]; then
  kill -s "$QVN_FIXTURE_SIGNAL" $$
fi
exit "${QVN_FIXTURE_EXIT:-0}"
