// Start-up: the import command, the log, the boot paths, the headless test and the crash report.
#pragma once

// True when the run is headless: any of QV_HIDDEN, QV_HEADLESS, QV_DUMP or QV_WAV is set.
bool rt_headless();
