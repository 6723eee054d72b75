// Uncompressed TGA files: the in-memory image, the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

// One image in memory: rows back to back without padding, bottom row first; red, green, blue
// (and alpha) per pixel, or one luminance byte.
struct TgaImage {
  uint32_t format;        // GL_LUMINANCE, GL_RGB or GL_RGBA for the drawing call; 0 until loaded
  int16_t width;          // as the header gives it, or as cropTga left it
  int16_t height;         // as the header gives it, or as cropTga left it
  uint8_t bitsPerPixel;   // as the header gives it
  unsigned char* pixels;  // owned by the record, from malloc; null until allocated
};

typedef int TgaResult;
const TgaResult TGA_OK = 1;
const TgaResult TGA_ERR_OPEN = 13;    // cannot be opened for reading
const TgaResult TGA_ERR_TYPE = 14;    // image type neither 2 (true colour) nor 3 (grey)
const TgaResult TGA_ERR_DEPTH = 16;   // pixel depth not 8, 16, 24 or 32
const TgaResult TGA_ERR_MEMORY = 17;  // no buffer: too large, negative or empty size
const TgaResult TGA_ERR_CREATE = 18;  // the writer refused its arguments or could not write it all

// Reads an uncompressed true-colour or grey TGA file into `image`. The record keeps whatever
// header fields were read before a failure; a buffer it already holds is not freed. A 16-bit grey
// file (grey and alpha bytes) loads as red-green-blue grey, its alpha dropped. A FIFO without a
// writer reads as an empty file.
// On 13, errno holds open()'s error, EINVAL for a null file name, or the error of a read that
// failed (EIO from a failing disk), which fails the load and frees the buffer the load made.
TgaResult loadTga(const char* fileName, TgaImage& image);

// Writes `pixels` (width x height red-green-blue bytes, bottom row first) as a 24-bit TGA file.
// The buffer comes back in blue-green-red order. An existing file is replaced only once the new
// one is complete and on the disk; until then the new one has no name, or a temporary one on a
// file system that makes no unnamed files. A replaced file stays the same file but for its bytes:
// it keeps its owner and group, its mode with the set-id and sticky bits (the system still clears
// set-id bits on a write by anyone but root), its access list and its extended attributes. A
// file that cannot be kept so (one with more than one name, an owner or group the user cannot
// give, an attribute the user cannot copy) is written in place, and so are devices, FIFOs and
// files that the user may write but not replace (another user's in a sticky folder, or in a
// folder the user cannot write); a FIFO without a reader gives 18 at once. A link is saved
// through, at the file it leads to, and stays a link; in a sticky folder that others can write, a
// link of neither the user nor the folder's owner is refused (EACCES). What is written or
// replaced is the file that was opened and looked at, whatever its name is made to lead to
// meanwhile.
// On 18, errno holds the error of the first call that failed, or EINVAL for refused arguments
// (a null name, a negative size, a null buffer for a non-empty image), which touch nothing.
//
// Signals and threads: saves may run on any thread. The writer installs no signal handler; a
// save of more than 1.5 MiB of pixels, where the caller may run on two processors, writes them
// from a thread of its own, with every signal blocked, which ends before saveTga returns. Each step
// that gives a file a name or takes one away holds off, on its own thread and for its microseconds,
// every signal that ends a process by default and may be caught (not the faults a thread raises
// itself), so that none ends the process between the link and the rename; they come once the step
// is done. A process-wide record of the temporary name that exists meanwhile, and of its folder, is
// kept for tgaAbandonSaveInProgress.
TgaResult saveTga(const char* fileName, int16_t width, int16_t height, unsigned char* pixels);

// For the thread that handles the process's termination signals, just before the process ends:
// waits for a save's naming step in progress (a link, rename or unlink, which take microseconds)
// to finish, removes the named temporary file of a save in progress on another thread if there is
// one (in the folder it was made in, even one moved meanwhile), and holds off every later naming
// step of any save for good. The data writes never wait.
void tgaAbandonSaveInProgress();

// A cleared buffer for saveTga of `width` x `height` pixels (sides in 0 to 32767), placed in its
// page as the file will hold the pixels, so that the writer sends them on without a copy of its
// own. `allocation` receives what to free(). Null, and `allocation` null, without memory.
unsigned char* tgaNewSaveBuffer(int width, int height, void** allocation);

// Cuts a loaded image down to its lower-left `maxWidth` x `maxHeight` pixels where it is larger
// (sides of 1 and more), and gives the memory of the rest back. The record's sides become the
// kept ones; the kept rows are as they were.
void cropTga(TgaImage& image, int maxWidth, int maxHeight);

// A short English text for a result code, such as "the file cannot be opened"; never null.
const char* tgaResultText(TgaResult result);

// What a load saw of the file that the record has no field for.
struct TgaHeaderSeen {
  unsigned imageType;    // byte 2 as the reader judged it; 0 for an empty file
  unsigned headerBytes;  // how much of the 18-byte header the file holds
  size_t pixelBytes;     // how many bytes of pixels the file held, once the header was taken
};

// loadTga, also telling what it saw of the header (all zero when the file did not open).
TgaResult loadTga(const char* fileName, TgaImage& image, TgaHeaderSeen& seen);

// loadTga, then cropTga(image, maxWidth, maxHeight) where it succeeds, with the same result,
// record, pixels and `seen` (pixelBytes counts the whole file's), but from a plain file it reads
// only the rows and columns kept, into a buffer of their size: so a read that would fail outside
// them goes unseen, and a picture too large for memory whole may load. A pipe or a device is
// read whole and then cut. With a side below 1 it is loadTga.
TgaResult loadTgaLowerLeft(const char* fileName, TgaImage& image, int maxWidth, int maxHeight,
                           TgaHeaderSeen& seen);

// Why a load failed, for a person ("15 bits per pixel is not read (8, 16, 24 or 32)"), from the
// result, the record and header the load left, and errno as the load left it (cleared before):
// the open's error, or a failed read's when no header byte came. Writes at most `size` bytes into
// `text`, ending in a null.
void describeLoadFailure(TgaResult result, const TgaImage& image, const TgaHeaderSeen& seen,
                         int loadError, char* text, size_t size);

// Whether a file the reader took (result 1) ended before its pixels did; then `text` says so
// for a person ("the file ends after 199,982 of 460,826 bytes of pixels; the rest is black").
bool describeShortFile(const TgaImage& image, const TgaHeaderSeen& seen, char* text, size_t size);
