#pragma once

// A failed write to standard output. The output stream writes through stdio (the two stay
// synchronised), so stdio's error flag records failures of both.

// True once a write to standard output has failed. Throws nothing; any thread.
bool standardOutputFailed();

// When standard output has failed and nobody has said so yet, reports it in one line on standard
// error and returns true; otherwise returns false, so that the failure is reported once per
// process. Throws nothing; any thread.
bool reportFirstOutputFailure();
