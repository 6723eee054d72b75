// The program's entry: the command line, then the viewer.
#include <csignal>
#include <cstdio>

#include "viewer/command_line.h"
#include "viewer/file_error.h"
#include "viewer/process.h"
#include "viewer/startup.h"

// Help, version and a misused command line are answered before the toolkit or GTK start, so
// that they need no display.
int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  const CommandLine line = parseCommandLine(argc, argv);
  switch (line.action) {
    case COMMAND_HELP:
      printUsage(stdout);
      return 0;
    case COMMAND_VERSION:
      printf("quillomar %s\n", QUILLOMAR_VERSION);
      return 0;
    case COMMAND_MISUSE:
      reportProblem(line.problem);
      fputs("Try 'quillomar --help'.\n", stderr);
      return 2;
    case COMMAND_VIEW:
      break;
  }
  if (line.imageFile != nullptr) imageFile = line.imageFile;
  displayName = line.displayName;
  userGeometry = line.geometry;
  showLoadFailureInWindow = line.showErrors;
  signal(SIGXFSZ, SIG_IGN);  // a save past the file-size limit fails with EFBIG and says so
  signal(SIGPIPE, SIG_IGN);  // a save into a pipe whose reader left fails with EPIPE and says so
  watchEndingSignals();
  return runViewer(line.toolkitArgc, argv);
}
