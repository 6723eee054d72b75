// Starting the toolkit while the start-up question is prepared.
#pragma once

// Begins glutInit(argc, argv) on a thread of its own (or runs it now if none can start), and
// returns once it has made its X connection. Until finishStartingToolkit has returned, nothing
// else may touch the toolkit, argc or argv. A failure of glutInit is reported as the toolkit
// reports it and ends the process with status 1.
void startToolkit(int* argc, char** argv);

// Waits until glutInit is done.
void finishStartingToolkit();

// The toolkit's X connection, once glutInit has made it; null before, or with none.
struct _XDisplay* toolkitConnection();

// Loads the GL driver on the toolkit's connection, which glutInit leaves undone, once in the
// process's life and before anything else of GL: the warm-up's thread does it, or the main
// thread once answered if that thread never ran. Called only once glutInit has returned.
void loadGlDriver();
