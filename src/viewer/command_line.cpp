// Taking the command line apart: the file, the toolkit's options, help and version.
#include "viewer/command_line.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "viewer/file_error.h"

namespace {

// One row of the table below; `takesValue` tells the parser to step over the argument that follows
// the option.
struct ToolkitOption {
  const char* name;
  bool takesValue;
};

// The options glutInit takes out of argv itself (freeglut on X11).
const ToolkitOption TOOLKIT_OPTIONS[] = {
    {"-display", true}, {"-geometry", true}, {"-direct", false}, {"-indirect", false},
    {"-iconic", false}, {"-gldebug", false}, {"-sync", false},
};

// Matches the whole text, case included, so a shortened "-geom" gives null and ends as an unknown
// option. The pointer is into the static table and stays valid.
const ToolkitOption* toolkitOption(const char* argument) {
  for (const ToolkitOption& option : TOOLKIT_OPTIONS)
    if (strcmp(argument, option.name) == 0) return &option;
  return nullptr;
}

// Works on its own copy of `line` and returns it, keeping what was parsed so far. The attribute
// has the compiler check the arguments against `format`, the second parameter.
__attribute__((format(printf, 2, 3))) CommandLine misuse(CommandLine line, const char* format,
                                                         ...) {
  line.action = COMMAND_MISUSE;
  va_list arguments;
  va_start(arguments, format);
  // Cuts a long message to 159 characters and the closing null.
  vsnprintf(line.problem, sizeof line.problem, format, arguments);
  va_end(arguments);
  return line;
}

// A -geometry as the toolkit reads it (Xlib's parser, the same as glutInit's): WIDTHxHEIGHT and
// offsets, each part optional; a text that it cannot read gives nothing, as to the toolkit.
UserGeometry readGeometry(const char* text) {
  // XParseGeometry leaves alone the values its text lacks, so these zeros stand for absent parts.
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  const int parts = XParseGeometry(text, &x, &y, &width, &height);
  UserGeometry geometry = {};
  if (parts & WidthValue) geometry.width = width;
  if (parts & HeightValue) geometry.height = height;
  geometry.hasX = (parts & XValue) != 0;
  geometry.hasY = (parts & YValue) != 0;
  geometry.x = x;
  geometry.y = y;
  // The sign needs its own flag: "-0" gives x = 0 just as "+0" does, but is measured from the
  // right edge.
  geometry.xFromRight = (parts & XNegative) != 0;
  geometry.yFromBottom = (parts & YNegative) != 0;
  return geometry;
}

}  // namespace

UserGeometry userGeometry = {};
bool showLoadFailureInWindow = false;

// Goes through argv once, left to right, and the first help, version or misuse ends it. The names
// in the result point into argv, which must outlive them.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line = {COMMAND_VIEW, nullptr, nullptr, argc, {}, false, ""};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" is a file name like any other.
    const bool isOption = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
    if (isOption && strcmp(argument, "--") == 0) {
      optionsEnded = true;
      // For `quillomar -sync -- -a.tga` i is 2, so the toolkit gets the program name and -sync,
      // and "-a.tga" becomes the file.
      line.toolkitArgc = i;  // glutInit itself would read on past it
    } else if (isOption && (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)) {
      line.action = COMMAND_HELP;
      return line;
    } else if (isOption && strcmp(argument, "--version") == 0) {
      line.action = COMMAND_VERSION;
      return line;
    } else if (isOption && strcmp(argument, "--show-errors") == 0) {
      line.showErrors = true;
    } else if (isOption && toolkitOption(argument) != nullptr) {
      // `++i` runs only for an option with a value, leaving argv[i] at that value, even one that
      // starts with a dash, such as "-0-0".
      if (toolkitOption(argument)->takesValue && ++i == argc)
        return misuse(line, "option '%s' needs a value", argument);
      if (strcmp(argument, "-display") == 0) line.displayName = argv[i];
      // A later -geometry replaces the earlier one whole: "300x200" and then "+5+5" leaves no
      // size.
      if (strcmp(argument, "-geometry") == 0) line.geometry = readGeometry(argv[i]);
    } else if (isOption) {
      return misuse(line, "unknown option '%s'", printableName(argument).c_str());
    } else if (line.imageFile != nullptr) {
      return misuse(line, "one file at a time: '%s' is a second", printableName(argument).c_str());
    } else {
      line.imageFile = argument;
    }
  }
  return line;
}

void printUsage(FILE* to) {
  fputs(
      "Usage: quillomar [--show-errors] [X options] [FILE]\n"
      "Shows the uncompressed TGA image FILE, or image.tga in the working directory.\n"
      "\n"
      "Keys:\n"
      "  s, S     save what the window shows as writeout.tga in the working directory\n"
      "  Escape   quit\n"
      "\n"
      "Options:\n"
      "  --show-errors  also show in the window why the file cannot be shown, as on\n"
      "                 standard error (the desktop entry asks for this)\n"
      "  -h, --help     show this help and exit\n"
      "  --version      show the version and exit\n"
      "  X options of the toolkit: -display NAME, -geometry WxH+X+Y, -iconic, -direct,\n"
      "  -indirect, -sync, -gldebug; the size and place -geometry gives win over the\n"
      "  window's own, within the screen\n",
      to);
}
