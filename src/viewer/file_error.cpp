// Names made printable for the console, and the lines the program writes on standard error.
#include "viewer/file_error.h"

#include <cstdio>
#include <cstring>

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte < 0xA0); }

void appendEscaped(std::string& text, unsigned char byte) {
  static const char CONTROLS[] = "\a\b\t\n\v\f\r\\'";
  static const char LETTERS[] = "abtnvfr\\'";
  const char* known = strchr(CONTROLS, byte);  // never the name's end: `byte` is not 0
  char escape[5];
  if (known != nullptr)
    snprintf(escape, sizeof escape, "\\%c", LETTERS[known - CONTROLS]);
  else
    snprintf(escape, sizeof escape, "\\%03o", byte);
  text += escape;
}

// How many bytes the UTF-8 sequence at `at` takes, or 0 where none starts.
size_t utf8Length(const unsigned char* at) {
  const size_t length = at[0] < 0xC2   ? 0
                        : at[0] < 0xE0 ? 2
                        : at[0] < 0xF0 ? 3
                        : at[0] < 0xF5 ? 4
                                       : 0;
  for (size_t i = 1; i < length; ++i)
    if ((at[i] & 0xC0) != 0x80) return 0;  // the name's end is no continuation byte either
  return length;
}

}  // namespace

std::string printableName(const char* name, bool forShellQuotes) {
  std::string text;
  for (auto* at = reinterpret_cast<const unsigned char*>(name); *at != '\0';) {
    const size_t length = utf8Length(at);
    if (length == 2 && at[0] == 0xC2 && at[1] < 0xA0) {  // a C1 control in UTF-8
      appendEscaped(text, at[0]);
      appendEscaped(text, at[1]);
    } else if (length > 0) {
      text.append(reinterpret_cast<const char*>(at), length);
    } else if (isControl(*at) || *at == '\\' || (forShellQuotes && *at == '\'')) {
      appendEscaped(text, *at);
    } else {
      text += static_cast<char>(*at);
    }
    at += length > 0 ? length : 1;
  }
  return text;
}

namespace {

// What begins every line the program writes on standard error.
const char* const PROGRAM_PREFIX = "quillomar: ";

}  // namespace

std::string fileErrorLine(const char* fileName, const char* cause) {
  return PROGRAM_PREFIX + printableName(fileName) + ": " + cause;
}

void reportFileError(const char* fileName, const char* cause) {
  fprintf(stderr, "%s\n", fileErrorLine(fileName, cause).c_str());
}

void reportProblem(const char* problem) { fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, problem); }
