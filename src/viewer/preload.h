// Reading the image while the start-up question waits for its answer.
#pragma once

#include "tga/tga.h"

// Starts loading `fileName` into `image` on a thread of its own. Nothing else may touch `image`
// until finishLoading has returned.
void startLoading(const char* fileName);

// The result of the load that startLoading began, once it is done; when none was begun (or its
// thread could not start), loads `fileName` now.
TgaResult finishLoading(const char* fileName);
