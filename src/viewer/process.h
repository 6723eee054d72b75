// The viewer as a process: the descriptors it starts with and the signals that end it.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 the viewer was started without, before
// anything else opens a file: else the X connection could take 1 or 2 and the console texts
// would go into the X protocol stream.
void openClosedStandardDescriptors();

// Blocks every signal whose default action ends the process and that a thread can wait for
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGABRT, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals), except those the viewer was
// started with ignored, which stay ignored, and starts a thread that waits for them and ends the
// process through endBySignal. Called before any other thread starts, so that every one inherits
// the blocked signals and none is interrupted by them. SIGPIPE and SIGXFSZ are not among them:
// the viewer ignores those, so that a write says what went wrong.
void watchEndingSignals();

// Ends the process by signal `number` as its default action would (status or core dump), once a
// save in progress has lost its temporary file and the monitor has its mode back; an X server
// that does not answer the mode's restore within two seconds is not waited for longer.
[[noreturn]] void endBySignal(int number);
