// What became of the image's load, on standard error: why it failed, or that the file was short.
#include "viewer/report.h"

#include <strings.h>

#include <string>

#include "render/render.h"
#include "viewer/command_line.h"
#include "viewer/file_error.h"
#include "viewer/startup.h"

namespace {

// A file name as a shell takes it back: as it stands when that is safe; else in single quotes;
// else, when the console would be sent a byte that a terminal obeys, in $'...', whose escapes
// are the console's own.
std::string shellWord(const std::string& name) {
  if (!name.empty() &&
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "._/+,:@%-") == std::string::npos)
    return name;
  if (printableName(name.c_str()) != name) return "$'" + printableName(name.c_str(), true) + "'";
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The colour-mapped (1) and run-length encoded (9, 10, 11) image types, which the reader refuses
// and ImageMagick reads.
bool hasPlainCopy(unsigned imageType) {
  return imageType == 1 || imageType == 9 || imageType == 10 || imageType == 11;
}

// How to get a copy of `name` that the reader takes: ImageMagick writes one when asked for true
// colour without compression (a palette image stays colour-mapped unless asked).
std::string plainCopyHint(const char* name) {
  std::string in = name;
  if (!in.empty() && in[0] == '-') in = "./" + in;  // not an option to convert
  std::string out = in;
  if (out.size() > 4 && strcasecmp(out.c_str() + out.size() - 4, ".tga") == 0)
    out.resize(out.size() - 4);
  out += "-plain.tga";
  return "; for a copy it shows: convert " + shellWord(in) + " -type TrueColor -compress None " +
         shellWord(out);
}

}  // namespace

void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError) {
  char cause[256];
  describeLoadFailure(result, image, seen, loadError, cause, sizeof cause);
  std::string line = cause;
  if (result == TGA_ERR_TYPE && seen.headerBytes >= 3 && hasPlainCopy(seen.imageType))
    line += plainCopyHint(imageFile);
  reportFileError(imageFile, line.c_str());
  // The same words as the line just written, for a user who sees no standard error.
  if (showLoadFailureInWindow) windowMessage = fileErrorLine(imageFile, line.c_str());
}

void reportShortFile(const TgaHeaderSeen& seen) {
  char cause[256];
  if (describeShortFile(image, seen, cause, sizeof cause)) reportFileError(imageFile, cause);
}
