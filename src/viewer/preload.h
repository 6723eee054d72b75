// Reading the image while the start-up question waits for its answer.
#pragma once

#include "tga/tga.h"

// What a load of the image found: its result, what it saw of the header, and errno as it left it.
struct ImageLoad {
  TgaResult result;
  TgaHeaderSeen seen;
  int error;
};

// Starts loading `fileName` on a thread of its own. Of a picture larger than `maxWidth` x
// `maxHeight`, when given, only the lower-left part of that size is read (loadTgaLowerLeft). The
// thread touches no global: `image` gets the picture when finishLoading takes the thread's result.
void startLoading(const char* fileName, int maxWidth = 0, int maxHeight = 0);

// Waits for the load that startLoading began and puts its picture in `image`; when none was
// begun (or its thread could not start or keep its result), loads `fileName` into `image` now.
// Gives what the load found. Later calls give the same result again and leave `image` alone.
ImageLoad finishLoading(const char* fileName);

// Drops the result that finishLoading keeps, so that the next load starts afresh.
void forgetLoad();
