#pragma once

// The whole of varnholt: reads the command line, chooses and opens a device, prepares it for raw
// GenDC transfer and captures until ENTER or the end of standard input, talking on standard input
// and output. Returns the exit status: 0 after a capture run ended by ENTER, 1 on every other end,
// also after a failed write to standard output, which ends the capture as ENTER does and is
// reported once on standard error. SIGINT or SIGTERM during the capture ends it as ENTER does,
// and then the process by that signal. Throws nothing: a failure nobody else handles is reported
// in one line and ends with 1. Main thread.
int runApplication(int argc, char** argv);
