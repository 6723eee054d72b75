// Starting the viewer: the toolkit, the question, the window, and the scene it first shows.
#pragma once

// The image's file: image.tga in the working directory unless the command line names one.
extern const char* imageFile;
// The X display the toolkit opens, for the question and the monitor too: -display's, or null
// for $DISPLAY.
extern const char* displayName;

// Starts the toolkit, the window and the event loop; returns only with a stand-in toolkit.
int runViewer(int argc, char** argv);
// The console's first texts, the image's load and what became of it, and the window's size for
// the picture; once the toolkit has a window (its own or the game mode's).
void initScene();
