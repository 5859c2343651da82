#!/bin/sh
# Headless frame dumps of the graphics test guest: the run writes frame000.bmp, frame001.bmp, ...
# every QV_DUMPMS milliseconds, each showing the guest's known frame with its crosshair. Exits 77
# (skipped) while the program does not start the graphics folio.
# Arguments: the test-guest program, the picture checker, a scratch folder.
set -u
guest=$1 check=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir" || exit 1
# An empty game image and a data folder: the start-up then neither searches for a disc nor asks.
QV_TEST_GUEST=gfx QV_DUMP=$dir QV_DUMPMS=200 TG_HOLD_MS=1500 "$guest" /dev/null "$dir" >"$dir/run.log" 2>&1
status=$?
if [ $status -eq 77 ]; then
    cat "$dir/run.log"; exit 77
fi
if [ $status -ne 0 ]; then
    echo "the run ended with $status"; cat "$dir/run.log"; exit 1
fi
for n in 000 001 002; do
    [ -f "$dir/frame$n.bmp" ] || { echo "no frame$n.bmp"; ls "$dir"; exit 1; }
    "$check" bmp "$dir/frame$n.bmp" || exit 1
done
