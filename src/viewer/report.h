// What became of the image's load, told on standard error.
#pragma once

#include "tga/tga.h"

// The cause of a failed load of imageFile; `loadError` is errno as the load left it. A refused
// colour-mapped or run-length encoded file gets how to make a copy that is shown.
void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError);
// After a load that succeeded, one line when imageFile ended before its pixels did.
void reportShortFile(const TgaHeaderSeen& seen);
