// Starting the toolkit before the start-up question is prepared.
#pragma once

// Runs glutInit(argc, argv), leaving the GL driver unloaded, and starts the GL warm-up. A
// failure of glutInit is reported as the toolkit reports it and ends the process with status 1.
void startToolkit(int* argc, char** argv);

// The toolkit's X connection, once glutInit has made it; null before, or with none.
struct _XDisplay* toolkitConnection();

// Loads the GL driver on the toolkit's connection, which glutInit leaves undone, once in the
// process's life and before anything else of GL: the warm-up's thread does it, or the main
// thread once answered if that thread never ran. Called only once glutInit has returned.
void loadGlDriver();
