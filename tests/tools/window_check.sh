#!/bin/sh
# The real window under a virtual X server: the graphics test guest's frame must appear in the
# 960 x 720 client area, letterboxed at three times its size with the crosshair over it. Exits 77
# (skipped) while the program does not start the graphics folio.
# Arguments: the test-guest program, the picture checker, a scratch folder. TEST_RUNNER, when
# set, is the command that runs both programs (wine for the Windows build), and TEST_EMPTY_FILE
# the host's empty file.
set -u
guest=$1 check=$2 dir=$3
run=${TEST_RUNNER:-} empty=${TEST_EMPTY_FILE:-/dev/null}
rm -rf "$dir" && mkdir -p "$dir" || exit 1
command -v xvfb-run >/dev/null && command -v xwd >/dev/null || {
    echo "xvfb-run and xwd are needed (Debian xvfb, x11-apps)"; exit 1; }
# The screen is large enough for the pointer, at its centre, to stay off the window.
exec xvfb-run -a -s "-screen 0 2400x1800x24" sh -c '
    guest=$1 check=$2 dir=$3 run=$4 empty=$5
    # An empty game image and a data folder: the start-up then neither searches for a disc nor asks.
    QV_TEST_GUEST=gfx TG_HOLD_MS=120000 $run "$guest" "$empty" "$dir" >"$dir/run.log" 2>&1 &
    pid=$!
    status=1
    # Up to 60 seconds for the frame to appear, however slowly a loaded machine (or a first
    # start of wine, which sets up its prefix) lets it go.
    try=0
    while [ $try -lt 120 ]; do
        try=$((try + 1))
        sleep 0.5
        if ! kill -0 $pid 2>/dev/null; then
            wait $pid
            status=$?
            [ $status -eq 77 ] || { echo "the program ended early with $status"; status=1; }
            cat "$dir/run.log"
            exit $status
        fi
        xwd -silent -name "Quillvane (3DO native port)" -out "$dir/shot.xwd" 2>/dev/null || continue
        if $run "$check" xwd "$dir/shot.xwd" >"$dir/check.log" 2>&1; then status=0; break; fi
    done
    cat "$dir/check.log" 2>/dev/null
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    exit $status
' sh "$guest" "$check" "$dir" "$run" "$empty"
