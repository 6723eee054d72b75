// The start-up question and nothing else: the viewer's own dialog code in a program that starts
// no toolkit and loads nothing, the baseline of the viewer's launch -> question drawn.
#include "viewer/question.h"

const char* displayName = nullptr;  // $DISPLAY

int main() {
  return askYesNo("Start FullScreen?", "Click Yes to go to full screen (Recommended)") ? 0 : 1;
}
