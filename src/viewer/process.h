// The viewer as a process: the descriptors it starts with and the signals that end it.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 the viewer was started without, before
// anything else opens a file: else the X connection could take 1 or 2 and the console texts
// would go into the X protocol stream.
void openClosedStandardDescriptors();

// Blocks SIGHUP, SIGINT and SIGTERM and starts a thread that waits for them and ends the
// process through endBySignal. Called before any other thread starts, so that every one
// inherits the blocked signals and none is interrupted by them.
void watchEndingSignals();

// Ends the process by signal `number` as its default action would, once the monitor has its mode
// back and a save in progress has lost its temporary file.
[[noreturn]] void endBySignal(int number);
