#include "render/file_error.h"

#include <cstdio>

namespace {

// What begins every line the program writes on standard error.
const char* const PROGRAM_PREFIX = "quillomar: ";

}  // namespace

void reportFileError(const char* fileName, const char* cause) {
  fprintf(stderr, "%s%s: %s\n", PROGRAM_PREFIX, fileName, cause);
}

void reportProblem(const char* problem) { fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, problem); }
