// The full-screen choice: the start-up question, and the game mode that Yes enters.
#pragma once

// Asks whether to go full screen and enters the game mode if so; `whenAsked`, if given, is
// called once the question is on the screen.
void askFullScreen(void (*whenAsked)() = nullptr);
// Builds askFullScreen's question ahead, while the toolkit starts.
void prepareFullScreenQuestion();
