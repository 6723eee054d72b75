// Mesa's start-up work for a first frame, done off screen while the start-up question waits.
#pragma once

// Makes on a thread, on the toolkit's connection, the GL context the window is to have, and
// draws with it off screen, and then the loaded picture (lookAtLoadedPicture), so that the
// window's first frame finds Mesa's start-up work done. Called once glutInit has returned; the
// toolkit's connection is the thread's until finishWarmingUpDrawing has returned. That makes
// the context current here, for the next window the toolkit makes to take, without waiting for
// a picture not loaded yet. Once the window has taken it, or when none is to, releaseWarmUpBuffer
// drops the off-screen buffer.
void startWarmingUpDrawing();
void finishWarmingUpDrawing();
void releaseWarmUpBuffer();
