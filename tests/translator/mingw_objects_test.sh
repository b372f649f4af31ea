#!/usr/bin/env bash
# Generated code compiled by the Windows toolchain with the Windows side's flags:
# 1. transfers are sibling calls: no call of a guest function followed by a return
#    with only frame clean-up between;
# 2. no object calls the address translation or a guest access helper;
# 3. the same generated files compiled in two folders give the same .text;
# 4. with --form-check TOOL, every guest access in a form the fault decoders take.
# Usage: mingw_objects_test.sh [--form-check TOOL] SOURCE_ROOT GENERATED_DIR...
set -euo pipefail
form_check=
if [ "${1:-}" = "--form-check" ]; then
  form_check=$2
  shift 2
fi
root=$1
shift
cxx=x86_64-w64-mingw32-g++-posix
objdump=x86_64-w64-mingw32-objdump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -O2 -mcmodel=small -march=x86-64 -mno-avx -mno-avx2 -ffp-contract=off -fno-strict-aliasing)
status=0
n=0
calls=0
# Compiled four at a time, then checked in order.
sources=()
for gen in "$@"; do
  for src in "$gen"/guest_*.cpp; do
    n=$((n + 1))
    sources+=("$gen|$src|$work/o$n.o")
  done
done
running=0
for entry in "${sources[@]}"; do
  IFS='|' read -r gen src obj <<<"$entry"
  "$cxx" "${flags[@]}" "-ffile-prefix-map=$root=." "-ffile-prefix-map=$gen=gen" -I"$root" -I"$gen" -c "$src" -o "$obj" &
  running=$((running + 1))
  if [ $running -ge 4 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
objects=()
for entry in "${sources[@]}"; do
  IFS='|' read -r gen src obj <<<"$entry"
  objects+=("$obj")
  "$objdump" -d --no-show-raw-insn "$obj" > "$obj.txt"
  # A call of a translated function or hook (C++ names: _Z<length><name>v), then
  # only stack clean-up, then ret.
  if awk '
      /call +[0-9a-f]+ <(_Z[0-9]+)?(sub_[0-9A-F]+|xbe_entry_point|xbox_Hook[A-Za-z]+)v?>/ { pending = $0; next }
      pending != "" && /\t(add|lea) +.*rsp|\tpop / { next }
      pending != "" && /\tret/ { print "call then return: " pending; bad = 1 }
      { pending = "" }
      END { exit bad }' "$obj.txt"; then :; else
    echo "FAIL: $src has a transfer that is not a sibling call"
    status=1
  fi
  # The address translation and the guest access helpers are inline everywhere.
  if grep -E 'call +[0-9a-f]+ <(_ZL?[0-9]+)?xbox_(GuestToHost|GuestToHostFrom|GuestPtr|Load(8|16|32)|Store(8|16|32)|Push32|ReadGuest(8|16|32)|WriteGuest(8|16|32)|GuestPush)[A-Za-z0-9_]*>' \
      "$obj.txt"; then
    echo "FAIL: $src calls the address translation or an access helper out of line"
    status=1
  fi
  calls=$((calls + $(grep -cE 'call +[0-9a-f]+ <(_Z[0-9]+)?sub_[0-9A-F]+v?>' "$obj.txt" || true)))
done
if [ -n "$form_check" ] && ! "$form_check" "$objdump" "${objects[@]}"; then
  echo "FAIL: the form check found guest accesses no fault decoder takes"
  status=1
fi
# Reproducible .text: the first generated folder copied to two places.
first=$1
for copy in a b; do
  mkdir -p "$work/$copy/gen"
  cp "$first"/*.cpp "$first"/*.h "$work/$copy/gen/"
  "$cxx" "${flags[@]}" "-ffile-prefix-map=$root=." "-ffile-prefix-map=$work/$copy/gen=gen" -I"$root" \
    -I"$work/$copy/gen" -c "$work/$copy/gen/guest_000.cpp" -o "$work/$copy/guest_000.o"
  x86_64-w64-mingw32-objcopy -O binary -j .text "$work/$copy/guest_000.o" "$work/$copy/text.bin"
done
if ! cmp -s "$work/a/text.bin" "$work/b/text.bin"; then
  echo "FAIL: .text differs between two folders"
  status=1
fi
# The patterns above must see the calls there are, or they check nothing.
if [ "$calls" -eq 0 ]; then
  echo "FAIL: no call of a translated function found: the name pattern matches nothing"
  status=1
fi
echo "checked $n generated files, $calls calls of translated functions"
exit $status
