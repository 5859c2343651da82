#!/bin/sh
# Headless frame dumps of the graphics test guest: the run writes frame000.bmp, frame001.bmp, ...
# every QV_DUMPMS milliseconds, each showing the guest's known frame with its crosshair. The run
# stays until frame003.bmp exists (so frame000 to frame002 are complete), however slowly a loaded
# machine lets it go, and is ended then. Exits 77 (skipped) while the program does not start the
# graphics folio.
# Arguments: the test-guest program, the picture checker, a scratch folder. TEST_RUNNER, when
# set, is the command that runs both programs (wine for the Windows build), and TEST_EMPTY_FILE
# the host's empty file.
set -u
guest=$1 check=$2 dir=$3
run=${TEST_RUNNER:-} empty=${TEST_EMPTY_FILE:-/dev/null}
rm -rf "$dir" && mkdir -p "$dir" || exit 1
# An empty game image and a data folder: the start-up then neither searches for a disc nor asks.
QV_TEST_GUEST=gfx QV_DUMP=$dir QV_DUMPMS=200 TG_HOLD_MS=120000 $run "$guest" "$empty" "$dir" >"$dir/run.log" 2>&1 &
pid=$!
try=0
while [ ! -f "$dir/frame003.bmp" ]; do
    if ! kill -0 $pid 2>/dev/null; then
        wait $pid
        status=$?
        cat "$dir/run.log"
        [ $status -eq 77 ] && exit 77
        echo "the run ended with $status before its fourth dump"; ls "$dir"; exit 1
    fi
    try=$((try + 1))
    if [ $try -gt 400 ]; then
        echo "no frame003.bmp after 40 seconds"; ls "$dir"; kill $pid; exit 1
    fi
    sleep 0.1
done
kill $pid
wait $pid 2>/dev/null
for n in 000 001 002; do
    $run "$check" bmp "$dir/frame$n.bmp" || exit 1
done
