// Reading the image while the start-up question waits for its answer.
#pragma once

#include "tga/tga.h"

// What a load of the image found: its result, what it saw of the header, and errno as it left it.
struct ImageLoad {
  TgaResult result;
  TgaHeaderSeen seen;
  int error;
};

// Starts loading `fileName` into `image` on a thread of its own. Of a picture larger than
// `maxWidth` x `maxHeight`, when given, only the lower-left part of that size is read
// (loadTgaLowerLeft). Nothing else may touch `image` until finishLoading has returned.
void startLoading(const char* fileName, int maxWidth = 0, int maxHeight = 0);

// What the load that startLoading began found, once it is done; when none was begun (or its
// thread could not start), loads `fileName` now. Later calls give the same result again.
ImageLoad finishLoading(const char* fileName);

// Drops the result that finishLoading keeps, so that the next load starts afresh.
void forgetLoad();
