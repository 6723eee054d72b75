#include "render/file_error.h"

#include <cstdio>

void reportFileError(const char* fileName, const char* cause) {
  fprintf(stderr, "quillomar: %s: %s\n", fileName, cause);
}
