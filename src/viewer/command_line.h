// The program's command line, taken apart before the toolkit or the dialog start.
#pragma once

#include <cstdio>

#include "render/view.h"

enum CommandAction {
  COMMAND_VIEW,     // start the viewer
  COMMAND_HELP,     // print the usage and end with status 0
  COMMAND_VERSION,  // print the version and end with status 0
  COMMAND_MISUSE,   // print `problem` and where help is on standard error, end with status 2
};

struct CommandLine {
  CommandAction action;
  const char* imageFile;    // the file argument, or null for image.tga
  const char* displayName;  // the value of the last -display, or null for $DISPLAY
  int toolkitArgc;          // how many of argv's first arguments are for glutInit: all before `--`
  UserGeometry geometry;    // the last -geometry, as X reads such a text; all zero without one
  bool showErrors;          // --show-errors: a failed load is told in the window as well
  char problem[160];        // what was wrong, for COMMAND_MISUSE
};

// Reads argv as `quillomar [toolkit options] [FILE]`. The toolkit's own options (-display NAME,
// -geometry WxH+X+Y, -iconic, ...) are passed over, for glutInit to take; `--` ends the options,
// the toolkit's too.
CommandLine parseCommandLine(int argc, const char* const* argv);

// What start-up reads of the command line once the toolkit has started; main sets them.
extern UserGeometry userGeometry;
extern bool showLoadFailureInWindow;

void printUsage(FILE* to);
