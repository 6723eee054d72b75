// The start-up question, kept apart so that start-up can be tested with a stand-in answer.
#pragma once

// Asks a yes/no question in a desktop dialog and blocks until it is answered. True only for Yes:
// closing the dialog, Escape, or no dialog to be had count as No. `whenShown`, if given, is called
// once the dialog is on the screen (never when there is no dialog).
bool askYesNo(const char* title, const char* text, void (*whenShown)() = nullptr);

// Starts the desktop toolkit and builds the question ahead, without showing it, so that the
// askYesNo with the same texts that follows shows it at once.
void prepareYesNo(const char* title, const char* text);

// The desktop toolkit's first steps, which look up symbols in the program and so wait for any
// library that another thread is loading at the time: taken before such threads start, they keep
// prepareYesNo from waiting for them.
void startQuestionToolkit();
