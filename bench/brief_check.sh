#!/usr/bin/env bash
# bench/brief_check.sh [--x] PROGRAM [ARGS...] — runs one benchmark briefly (ZOVRA_BENCH_BRIEF=1)
# in a temporary HOME, with --x on an X server of its own, and fails when the bench fails, prints
# no figure, or prints a figure of no samples ("of 0 frames", "(0 of 40 keys)", nan, inf).
# The figures of a brief run mean nothing; that each one is measured is what is checked.
set -euo pipefail
x=0
if [ "${1:-}" = "--x" ]; then x=1; shift; fi
[ $# -ge 1 ] || { echo "usage: brief_check.sh [--x] PROGRAM [ARGS...]" >&2; exit 2; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
out="$home/.out"
run=(env HOME="$home" ZOVRA_BENCH_BRIEF=1 SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)
if [ "$x" -eq 1 ]; then run+=(xvfb-run -a -s "-screen 0 1280x800x24"); fi
status=0
timeout 120 "${run[@]}" "$@" >"$out" 2>&1 || status=$?
cat "$out"
name="$(basename "$1")"
if [ "$status" -ne 0 ]; then echo "brief_check: $name ended with status $status"; exit 1; fi
if ! grep -q '[0-9]' "$out"; then echo "brief_check: $name printed no figure"; exit 1; fi
if empty="$(grep -Ei '\bof 0\b|\(0 of |\b-?nan\b|\binf\b' "$out")"; then
  echo "brief_check: $name printed a figure of no samples:"
  echo "$empty"
  exit 1
fi
