#!/bin/sh
# The README's recipe for a board of two nodes, end to end: one directory per
# node with its own callers log and marker, and one upload list in a
# directory of its own, linked into each node as FENLIMAR.INF. Both logs grow
# as the nodes write them; after each step both nodes' runs start at once, as
# their watches would, and take turns at the list. Every upload of both logs
# must end up in the shared list exactly once, each node's lines in its own
# order, and the links must still be links.
#
#   multinode_test.sh FENLIMAR GEN_CALLERS_LOG OUT_DIR
set -eu
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
fenlimar=$(absolute "$1") gen=$(absolute "$2") out=$3
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() {
  echo "multinode_test: $*" >&2
  exit 1
}

records=3000
steps=6
chunk=$((records / steps))
# Node 2's log ends inside a session, as a log does while a caller is on.
"$gen" --records $records --seed 11 "$out/node1.log" >/dev/null
"$gen" --records $records --seed 12 --open-end "$out/node2.log" >/dev/null

# What one run over each whole log lists, in a board of its own.
for n in 1 2; do
  mkdir "$out/alone$n"
  (cd "$out/alone$n" && exec setsid -w "$fenlimar" "$out/node$n.log" </dev/null >/dev/null 2>&1) ||
    fail "a run over node $n's whole log failed"
  [ -s "$out/alone$n/FENLIMAR.INF" ] || fail "node $n's log gives no uploads; the test would prove nothing"
done

# The recipe.
board=$out/board
mkdir -p "$board/uploads" "$board/node1" "$board/node2"
ln -s ../uploads/FENLIMAR.INF "$board/node1/FENLIMAR.INF"
ln -s ../uploads/FENLIMAR.INF "$board/node2/FENLIMAR.INF"

# run NODE STEP: one run in the node's directory with no terminal; its
# upload lines are added to the node's record of what its runs printed.
run() {
  dir=$board/node$1
  status=0
  (cd "$dir" && exec setsid -w "$fenlimar" CALLERS </dev/null >"$out/run$1.$2.out" 2>"$out/run$1.$2.err") || status=$?
  echo $status >"$out/run$1.$2.status"
}

step=1
while [ $step -le $steps ]; do
  for n in 1 2; do
    # The board appends records to its log; it never rewrites it.
    dd if="$out/node$n.log" of="$board/node$n/CALLERS" bs=64 skip=$(((step - 1) * chunk)) \
      seek=$(((step - 1) * chunk)) count=$chunk conv=notrunc status=none
  done
  run 1 $step &
  run 2 $step &
  wait
  for n in 1 2; do
    [ "$(cat "$out/run$n.$step.status")" = 0 ] || fail "node $n, step $step: exit status $(cat "$out/run$n.$step.status")"
    [ ! -s "$out/run$n.$step.err" ] || fail "node $n, step $step: $(cat "$out/run$n.$step.err")"
  done
  step=$((step + 1))
done

for n in 1 2; do
  [ -L "$board/node$n/FENLIMAR.INF" ] || fail "node $n's FENLIMAR.INF is no longer a link"
  [ -f "$board/node$n/FENLIMAR.END" ] || fail "node $n has no marker of its own"
  # Each node's runs printed its whole log's uploads once, in order.
  step=1
  while [ $step -le $steps ]; do
    cat "$out/run$n.$step.out"
    step=$((step + 1))
  done >"$out/node$n.printed"
  cmp -s "$out/node$n.printed" "$out/alone$n/FENLIMAR.INF" ||
    fail "node $n's runs did not list its uploads once each, in order (see $out/node$n.printed)"
done
[ ! -e "$board/uploads/FENLIMAR.END" ] || fail "a run left a marker beside the shared list"

# The shared list holds exactly the lines of both, each once.
LC_ALL=C sort "$out/alone1/FENLIMAR.INF" "$out/alone2/FENLIMAR.INF" >"$out/expected.sorted"
LC_ALL=C sort "$board/uploads/FENLIMAR.INF" >"$out/common.sorted"
cmp -s "$out/expected.sorted" "$out/common.sorted" ||
  fail "the shared list does not hold every upload of both nodes exactly once (diff $out/expected.sorted $out/common.sorted)"

# Nothing new: another run in each node adds nothing.
cp "$board/uploads/FENLIMAR.INF" "$out/common.before"
run 1 again
run 2 again
cmp -s "$out/common.before" "$board/uploads/FENLIMAR.INF" || fail "a run with nothing new changed the shared list"
