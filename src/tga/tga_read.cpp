// The TGA reader: uncompressed true-colour and grey files of 8, 16, 24 or 32 bits per pixel.
#include <GL/gl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tga/open_without_waiting.h"
#include "tga/pixel_order.h"
#include "tga/tga.h"
#include "tga/tga_format.h"
#include "tga/tga_read_tuning.h"

namespace {

// The open file. A pipe has no offsets: it is read where it stands, by one thread.
struct Source {
  int fd;
  bool seekable;
  bool plain;                   // a regular file, whose size tells where its bytes end
  off_t size;                   // of a seekable file when it was opened
  std::atomic<int>* readError;  // errno of the first read that failed, on any thread; else 0
};

// Up to `count` bytes from `offset`; fewer only where the file ends or a read fails. A failure
// is kept for the load to report: a failing disk is not the end of a short file.
size_t readAt(const Source& source, unsigned char* to, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    const off_t at = offset + static_cast<off_t>(done);
    const ssize_t got = source.seekable ? pread(source.fd, to + done, count - done, at)
                                        : read(source.fd, to + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    int none = 0;
    if (got < 0) source.readError->compare_exchange_strong(none, errno);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// The header as far as the file holds it: bytes past `count` were never read.
struct Header {
  unsigned char bytes[TGA_HEADER_SIZE];
  size_t count;
};

// A field the file ends inside keeps what it held in the bytes not reached.
void takeField(const Header& header, size_t offset, uint8_t& field) {
  if (offset < header.count) field = header.bytes[offset];
}

void takeField(const Header& header, size_t offset, int16_t& field) {
  unsigned value = static_cast<uint16_t>(field);
  if (offset < header.count) value = (value & 0xFF00u) | header.bytes[offset];
  if (offset + 1 < header.count)
    value = (value & 0x00FFu) | static_cast<unsigned>(header.bytes[offset + 1]) << 8;
  field = static_cast<int16_t>(value);
}

unsigned headerWord(const Header& header, size_t offset) {
  int16_t word = 0;
  takeField(header, offset, word);
  return static_cast<uint16_t>(word);
}

// Bytes 0 to 2 share one scratch byte, so a file shorter than three bytes is judged by its
// last byte, and an empty one by 0.
unsigned imageType(const Header& header) {
  return header.count == 0 ? 0 : header.bytes[std::min<size_t>(header.count, 3) - 1];
}

// The image ID and a colour map stand between the header and the pixels.
long bytesBeforePixels(const Header& header) {
  uint8_t idLength = 0, colourMapType = 0, entryBits = 0;
  takeField(header, TGA_ID_LENGTH, idLength);
  takeField(header, TGA_COLOUR_MAP_TYPE, colourMapType);
  takeField(header, TGA_COLOUR_MAP_ENTRY_BITS, entryBits);
  long skip = idLength;
  if (colourMapType == TGA_HAS_COLOUR_MAP)
    skip += static_cast<long>(headerWord(header, TGA_COLOUR_MAP_LENGTH)) * ((entryBits + 7) / 8);
  return skip;
}

// Reads through what stands before the pixels in a pipe; a seekable file is read at offsets.
void skipBytes(const Source& source, long count) {
  unsigned char sink[4096];
  while (!source.seekable && count > 0) {
    const size_t want = std::min<size_t>(sizeof sink, static_cast<size_t>(count));
    if (readAt(source, sink, want, 0) < want) return;
    count -= static_cast<long>(want);
  }
}

// Zeroed from the allocation: pages come zero from the system and cost nothing until written,
// so a short file that claims a huge size costs only what it holds. No huge pages are asked for:
// on a virtual machine, memory left free for a few seconds goes back to the host in free blocks
// of 2 MiB and more, what huge pages are made of, and faulting those in again costs the host's
// faults too (192 MiB: 0.4-0.6 s, against about 20 ms in 4 KiB pages on sixteen threads).
unsigned char* allocatePixels(size_t size) { return static_cast<unsigned char*>(calloc(size, 1)); }

// How the file lays out a pixel. The depth decides, but for 16-bit grey files, which hold a grey
// byte and an alpha byte per pixel (as image tools write grey with alpha).
enum PixelLayout { GREY, GREY_ALPHA, XRGB1555, BGR, BGRA };

PixelLayout pixelLayout(unsigned type, unsigned bits) {
  switch (bits) {
    case 8:
      return GREY;
    case 16:
      return type == TGA_GREY ? GREY_ALPHA : XRGB1555;
    case 24:
      return BGR;
    default:
      return BGRA;
  }
}

// File order to memory order, front to back; see expandXrgb1555 for where `in` may lie. The
// other layouts convert in place.
void convertPixels(const unsigned char* in, unsigned char* out, size_t count, PixelLayout layout) {
  switch (layout) {
    case GREY:
      break;  // luminance: as it stands
    case GREY_ALPHA:
      expandGreyAlpha(in, out, count);
      break;
    case XRGB1555:
      expandXrgb1555(in, out, count);
      break;
    case BGR:
      swapRedBlue24(out, count);
      break;
    case BGRA:
      swapRedBlue32(out, count);
      break;
  }
}

// Sixty-four bytes a step, which the compiler does as a few vector moves.
void swapBytes(unsigned char* a, unsigned char* b, size_t count) {
  unsigned char step[64];
  for (; count >= sizeof step; count -= sizeof step, a += sizeof step, b += sizeof step) {
    memcpy(step, a, sizeof step);
    memcpy(a, b, sizeof step);
    memcpy(b, step, sizeof step);
  }
  std::swap_ranges(a, a + count, b);
}

// Turns `rowCount` rows upside down, of which only the first `heldRows` hold anything: pairs of
// zero rows are left alone, so that a short file costs only the rows it holds.
void reverseRows(unsigned char* rows, size_t rowCount, size_t heldRows, size_t rowBytes) {
  for (size_t top = rowCount - 1, bottom = 0; bottom < top && bottom < heldRows; --top, ++bottom)
    swapBytes(rows + bottom * rowBytes, rows + top * rowBytes, rowBytes);
}

void mirrorRow(unsigned char* row, size_t width, size_t pixelBytes) {
  for (size_t left = 0, right = width - 1; left < right; ++left, --right)
    std::swap_ranges(row + left * pixelBytes, row + (left + 1) * pixelBytes,
                     row + right * pixelBytes);
}

// Where the pixel rows come from and where they go, cut into blocks of rows.
struct Blocks {
  Source source;
  off_t start;  // of the pixels in the file
  const TgaImage* image;
  PixelLayout layout;
  bool topFirst, rightToLeft;
  size_t inPixel, outPixel;     // bytes of a pixel in the file and in the buffer
  size_t inRow, outRow;         // bytes of a row in the file and in the buffer
  size_t fileRow;               // from one row to the next in the file: inRow, or more for a part
  size_t partStart;             // from the pixels' start to the first byte read
  size_t rowsPerBlock, count;   // rows in a block, blocks in the image
  size_t reachedBlocks;         // blocks that the file holds pixels of, as far as its size tells
  unsigned readers;             // threads meant to read, the caller's own among them
  std::atomic<size_t> next;     // the first block no thread has taken
  std::atomic<bool> fileEnded;  // a block came short: every block after it is past the end
  std::atomic<size_t> held;     // bytes of pixels the file held, in the blocks read so far
  pthread_mutex_t gate;         // held while the threads are made
};

// The kept part of `rows` rows from `offset` on, back to back as one block of whole rows would lie:
// a row is read only where the one before it was read whole, so what came is one run of bytes.
size_t readRowParts(const Blocks& blocks, unsigned char* to, size_t rows, off_t offset) {
  size_t done = 0;
  for (size_t r = 0; r < rows; ++r) {
    const size_t got = readAt(blocks.source, to + done, blocks.inRow,
                              offset + static_cast<off_t>(r * blocks.fileRow));
    done += got;
    if (got < blocks.inRow) break;
  }
  return done;
}

// Reads one block into the part of the buffer it belongs to, the file's bytes at the block's
// end, and converts it forward in place. Whatever the file did not fill, down to a pixel whose
// bytes are not all there, stays zero. False when the file ended before the block did.
bool readBlock(Blocks& blocks, size_t index) {
  const TgaImage& image = *blocks.image;
  const size_t height = static_cast<size_t>(image.height), row = index * blocks.rowsPerBlock;
  const size_t rows = std::min(blocks.rowsPerBlock, height - row);
  unsigned char* block =
      image.pixels + (blocks.topFirst ? height - row - rows : row) * blocks.outRow;
  const size_t inBytes = rows * blocks.inRow, rawStart = rows * blocks.outRow - inBytes;
  const off_t offset = blocks.start + static_cast<off_t>(blocks.partStart + row * blocks.fileRow);
  const size_t got = blocks.fileRow == blocks.inRow
                         ? readAt(blocks.source, block + rawStart, inBytes, offset)
                         : readRowParts(blocks, block + rawStart, rows, offset);
  blocks.held += got;
  if (got == 0) return false;  // past the file's end: the block stays zero as it is
  const size_t whole = got / blocks.inPixel;
  convertPixels(block + rawStart, block, whole, blocks.layout);
  const size_t staleFrom = std::max(whole * blocks.outPixel, rawStart), staleEnd = rawStart + got;
  if (staleEnd > staleFrom) memset(block + staleFrom, 0, staleEnd - staleFrom);
  // The rows the file reached, in the block's first rows; every row after them is zero.
  const size_t width = static_cast<size_t>(image.width), heldRows = (whole + width - 1) / width;
  if (blocks.topFirst) reverseRows(block, rows, heldRows, blocks.outRow);
  const size_t firstHeld = blocks.topFirst ? rows - heldRows : 0;
  if (blocks.rightToLeft)
    for (size_t r = firstHeld; r < firstHeld + heldRows; ++r)
      mirrorRow(block + r * blocks.outRow, width, blocks.outPixel);
  return got == inBytes;
}

// Takes the next run of blocks, [first, end): a share of the blocks left, so that runs shrink as
// the end nears and the threads finish together. False when no block is left.
bool takeRun(Blocks& blocks, size_t& first, size_t& end) {
  size_t at = blocks.next;
  do {
    if (at >= blocks.count) return false;
    const size_t share = (blocks.count - at) / (TGA_READ_RUNS_PER_READER_LEFT * blocks.readers);
    end = std::min(at + std::clamp(share, TGA_READ_MIN_BLOCKS_PER_RUN, TGA_READ_MAX_BLOCKS_PER_RUN),
                   blocks.count);
  } while (!blocks.next.compare_exchange_weak(at, end));
  first = at;
  return true;
}

// One reading thread: takes the next run of blocks until none is left or the file has ended. A
// run is read to its end or to the file's, since runs before the short block still need theirs.
// Runs are taken in file order, so a pipe's one reader reads it straight through.
void* readBlocks(void* context) {
  auto& blocks = *static_cast<Blocks*>(context);
  size_t first, end;
  while (!blocks.fileEnded && takeRun(blocks, first, end)) {
    for (size_t index = first; index < end; ++index)
      if (!readBlock(blocks, index)) {
        blocks.fileEnded = true;
        break;
      }
  }
  return nullptr;
}

// A helper starts once every helper is made: making a thread maps its stack, which waits for
// every page fault in progress, and with the first helpers faulting in the buffer the later
// ones would start many milliseconds late.
void* readBlocksWhenAllStarted(void* context) {
  auto& blocks = *static_cast<Blocks*>(context);
  pthread_mutex_lock(&blocks.gate);
  pthread_mutex_unlock(&blocks.gate);
  return readBlocks(context);
}

// One thread for each shortest run that the file reaches, up to the processors there are: a short
// file that claims a large image is read by one.
unsigned readerCount(const Blocks& blocks) {
  const size_t runs =
      (blocks.reachedBlocks + TGA_READ_MIN_BLOCKS_PER_RUN - 1) / TGA_READ_MIN_BLOCKS_PER_RUN;
  const size_t reachedRows = std::min(blocks.reachedBlocks * blocks.rowsPerBlock,
                                      static_cast<size_t>(blocks.image->height));
  if (!blocks.source.seekable || runs <= 1 || reachedRows * blocks.outRow <= TGA_ONE_READER_BYTES)
    return 1;
  // The processors this process may run on (taskset, cgroups), not all that are online.
  cpu_set_t allowed;
  const int processors =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return static_cast<unsigned>(std::min<size_t>(
      {TGA_MAX_READERS, runs, processors > 0 ? static_cast<size_t>(processors) : 1}));
}

// How many bytes of the part's rows lie in the first `held` bytes of the pixels.
size_t partBytesWithin(const Blocks& blocks, size_t held) {
  size_t bytes = 0;
  const size_t height = static_cast<size_t>(blocks.image->height);
  for (size_t row = 0; row < height; ++row) {
    const size_t from = blocks.partStart + row * blocks.fileRow;
    if (from >= held) break;
    bytes += std::min(blocks.inRow, held - from);
  }
  return bytes;
}

// Reads the pixel rows of `image`, as the header gives it, into `kept`'s buffer: the whole image,
// or its lower-left `kept.width` x `kept.height` pixels. Helper threads read a large one; a helper
// that cannot start leaves its share to the others. Gives how many bytes of the pixels read the
// file held.
size_t readPixels(const Source& source, off_t start, const TgaImage& image, const TgaImage& kept,
                  PixelLayout layout, unsigned char descriptor) {
  Blocks blocks;
  blocks.source = source;
  blocks.start = start;
  blocks.image = &kept;
  blocks.layout = layout;
  blocks.topFirst = descriptor & TGA_TOP_FIRST;
  blocks.rightToLeft = descriptor & TGA_RIGHT_TO_LEFT;
  blocks.inPixel = tgaFilePixelBytes(image.bitsPerPixel);
  blocks.outPixel = tgaMemoryPixelBytes(image.bitsPerPixel);
  blocks.inRow = static_cast<size_t>(kept.width) * blocks.inPixel;
  blocks.outRow = static_cast<size_t>(kept.width) * blocks.outPixel;
  blocks.fileRow = static_cast<size_t>(image.width) * blocks.inPixel;
  // The lower rows come last in a file of the top row first; the left columns end a row that
  // runs right to left.
  const size_t firstRow = blocks.topFirst ? static_cast<size_t>(image.height - kept.height) : 0;
  const size_t firstColumn = blocks.rightToLeft ? static_cast<size_t>(image.width - kept.width) : 0;
  blocks.partStart = firstRow * blocks.fileRow + firstColumn * blocks.inPixel;
  blocks.rowsPerBlock = tgaRowsPerBlock(kept.width, image.bitsPerPixel);
  const size_t height = static_cast<size_t>(kept.height);
  blocks.count = (height + blocks.rowsPerBlock - 1) / blocks.rowsPerBlock;
  const size_t held = source.size > start ? static_cast<size_t>(source.size - start) : 0;
  const size_t reachedRows =
      held > blocks.partStart
          ? std::min(height, (held - blocks.partStart + blocks.fileRow - 1) / blocks.fileRow)
          : 0;
  blocks.reachedBlocks = (reachedRows + blocks.rowsPerBlock - 1) / blocks.rowsPerBlock;
  blocks.next = 0;
  blocks.fileEnded = false;
  blocks.held = 0;

  pthread_mutex_init(&blocks.gate, nullptr);
  pthread_t helpers[TGA_MAX_READERS];
  unsigned started = 0;
  blocks.readers = readerCount(blocks);
  pthread_mutex_lock(&blocks.gate);
  for (; started + 1 < blocks.readers; ++started)
    if (pthread_create(&helpers[started], nullptr, readBlocksWhenAllStarted, &blocks) != 0) break;
  pthread_mutex_unlock(&blocks.gate);
  readBlocks(&blocks);
  for (unsigned i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
  pthread_mutex_destroy(&blocks.gate);
  if (kept.width == image.width && kept.height == image.height) return blocks.held;
  // Of a part, the file's size tells what a whole load would have found. A part that came
  // shorter than that size said was cut short since it was opened: the size now tells.
  const size_t wanted = blocks.fileRow * static_cast<size_t>(image.height);
  if (blocks.held == partBytesWithin(blocks, held)) return std::min(held, wanted);
  struct stat file;
  if (fstat(source.fd, &file) != 0 || file.st_size <= start) return 0;
  return std::min(wanted, static_cast<size_t>(file.st_size - start));
}

// A FIFO that no one writes to reads as an empty file instead of blocking for ever.
int openForReading(const char* fileName) {
  if (fileName == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return openWithoutWaiting(fileName, O_RDONLY | O_CLOEXEC);
}

// The header, then the pixels, from an open file: all of them, or the lower-left `maxWidth` x
// `maxHeight` where both are given.
TgaResult loadFrom(const Source& source, TgaImage& image, TgaHeaderSeen& seen, int maxWidth,
                   int maxHeight) {
  Header header;
  header.count = readAt(source, header.bytes, TGA_HEADER_SIZE, 0);
  const unsigned type = imageType(header);
  seen.imageType = type;
  seen.headerBytes = static_cast<unsigned>(header.count);
  if (*source.readError != 0) return TGA_ERR_OPEN;
  if (type != TGA_TRUE_COLOUR && type != TGA_GREY) return TGA_ERR_TYPE;

  takeField(header, TGA_WIDTH, image.width);
  takeField(header, TGA_HEIGHT, image.height);
  takeField(header, TGA_BITS_PER_PIXEL, image.bitsPerPixel);
  uint8_t descriptor = 0;
  takeField(header, TGA_DESCRIPTOR, descriptor);

  const unsigned bits = image.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return TGA_ERR_DEPTH;

  // Sizes of 32768 and more read as negative; they are refused before any allocation.
  image.pixels = nullptr;
  if (image.width < 0 || image.height < 0) return TGA_ERR_MEMORY;
  const size_t size = tgaImageBytes(image.width, image.height, bits);
  // An empty 16-bit image loads without a buffer; at the other depths it counts as no memory.
  if (size == 0 && bits != 16) return TGA_ERR_MEMORY;
  TgaImage kept = image;
  if (maxWidth >= 1 && maxHeight >= 1) {
    kept.width = std::min(image.width, static_cast<int16_t>(std::min(maxWidth, TGA_MAX_SIDE)));
    kept.height = std::min(image.height, static_cast<int16_t>(std::min(maxHeight, TGA_MAX_SIDE)));
  }
  if (size != 0) {
    const size_t keptSize = tgaImageBytes(kept.width, kept.height, bits);
    if ((kept.pixels = allocatePixels(keptSize)) == nullptr) return TGA_ERR_MEMORY;
    const long skip = bytesBeforePixels(header);
    skipBytes(source, skip);
    const off_t start = static_cast<off_t>(TGA_HEADER_SIZE) + skip;
    const size_t held = readPixels(source, start, image, kept, pixelLayout(type, bits), descriptor);
    if (*source.readError != 0) {
      free(kept.pixels);
      image.pixels = nullptr;
      return TGA_ERR_OPEN;
    }
    image.pixels = kept.pixels;
    image.width = kept.width;
    image.height = kept.height;
    seen.pixelBytes = held;
  }
  image.format = bits == 8 ? GL_LUMINANCE : bits == 32 ? GL_RGBA : GL_RGB;
  return TGA_OK;
}

// The file size tells how many blocks the file reaches; a pipe has none to tell. The probe's
// ESPIPE is no failure of the load and is not left for the caller to report.
Source sourceOf(int fd, std::atomic<int>* readError) {
  struct stat file;
  const int error = errno;
  const bool seekable = lseek(fd, 0, SEEK_CUR) == 0;
  const bool known = seekable && fstat(fd, &file) == 0;
  errno = error;
  return {fd, seekable, known && S_ISREG(file.st_mode), known ? file.st_size : 0, readError};
}

// The whole image, or where both sides are given its lower-left part of at most that size.
TgaResult load(const char* fileName, TgaImage& image, TgaHeaderSeen& seen, int maxWidth,
               int maxHeight) {
  seen = TgaHeaderSeen();
  const int fd = openForReading(fileName);
  if (fd < 0) return TGA_ERR_OPEN;
  std::atomic<int> readError(0);
  const bool cut = maxWidth >= 1 && maxHeight >= 1;
  const Source source = sourceOf(fd, &readError);
  // Only a plain file's part is read alone: a pipe has no offsets to skip to, and a device no
  // size to tell the rest's length by: those are read whole and cut below.
  const bool readPart = cut && source.plain && TGA_READ_KEPT_PART_ALONE;
  const TgaResult result =
      loadFrom(source, image, seen, readPart ? maxWidth : 0, readPart ? maxHeight : 0);
  close(fd);
  if (readError != 0) errno = readError;
  if (result == TGA_OK && cut) {  // a pipe or a device, read whole
    const int error = errno;
    cropTga(image, maxWidth, maxHeight);
    errno = error;
  }
  return result;
}

}  // namespace

TgaResult loadTga(const char* fileName, TgaImage& image) {
  TgaHeaderSeen seen;
  return loadTga(fileName, image, seen);
}

TgaResult loadTga(const char* fileName, TgaImage& image, TgaHeaderSeen& seen) {
  return load(fileName, image, seen, 0, 0);
}

TgaResult loadTgaLowerLeft(const char* fileName, TgaImage& image, int maxWidth, int maxHeight,
                           TgaHeaderSeen& seen) {
  return load(fileName, image, seen, maxWidth, maxHeight);
}
