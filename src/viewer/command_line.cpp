// Taking the command line apart: the file, the toolkit's options, help and version.
#include "viewer/command_line.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "viewer/file_error.h"

namespace {

struct ToolkitOption {
  const char* name;
  bool takesValue;
};

// The options glutInit takes out of argv itself (freeglut on X11).
const ToolkitOption TOOLKIT_OPTIONS[] = {
    {"-display", true}, {"-geometry", true}, {"-direct", false}, {"-indirect", false},
    {"-iconic", false}, {"-gldebug", false}, {"-sync", false},
};

const ToolkitOption* toolkitOption(const char* argument) {
  for (const ToolkitOption& option : TOOLKIT_OPTIONS)
    if (strcmp(argument, option.name) == 0) return &option;
  return nullptr;
}

__attribute__((format(printf, 2, 3))) CommandLine misuse(CommandLine line, const char* format,
                                                         ...) {
  line.action = COMMAND_MISUSE;
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line.problem, sizeof line.problem, format, arguments);
  va_end(arguments);
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line = {COMMAND_VIEW, nullptr, nullptr, argc, ""};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" is a file name like any other.
    const bool isOption = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
    if (isOption && strcmp(argument, "--") == 0) {
      optionsEnded = true;
      line.toolkitArgc = i;  // glutInit itself would read on past it
    } else if (isOption && (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)) {
      line.action = COMMAND_HELP;
      return line;
    } else if (isOption && strcmp(argument, "--version") == 0) {
      line.action = COMMAND_VERSION;
      return line;
    } else if (isOption && toolkitOption(argument) != nullptr) {
      if (toolkitOption(argument)->takesValue && ++i == argc)
        return misuse(line, "option '%s' needs a value", argument);
      if (strcmp(argument, "-display") == 0) line.displayName = argv[i];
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
      "Usage: quillomar [X options] [FILE]\n"
      "Shows the uncompressed TGA image FILE, or image.tga in the working directory.\n"
      "\n"
      "Keys:\n"
      "  s, S     save what the window shows as writeout.tga in the working directory\n"
      "  Escape   quit\n"
      "\n"
      "Options:\n"
      "  -h, --help   show this help and exit\n"
      "  --version    show the version and exit\n"
      "  X options of the toolkit: -display NAME, -geometry WxH+X+Y, -iconic, -direct,\n"
      "  -indirect, -sync, -gldebug\n",
      to);
}
