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

// For one thread other than the main one: waits until the load that startLoading began has its
// picture, or until stopLookingAtPicture, and gives the picture, null if there is none (a failed
// load, none begun, or looking stopped first). The picture may only be read, and only until the
// main thread calls finishLoading, which the main thread does only once it has called
// stopLookingAtPicture and joined the looking thread.
const TgaImage* lookAtLoadedPicture();
void stopLookingAtPicture();
// Whether stopLookingAtPicture has been called: a looking thread may give up what it does then.
bool lookingAtPictureStopped();

// Drops the result that finishLoading keeps, so that the next load starts afresh.
void forgetLoad();
