// Writes the fuzz targets' seed files: for the reader, every image type and depth, both origins
// and both directions, with and without an image ID and a colour map, files cut inside the header
// and inside the pixels, sizes of 0, 1, 32767 and more, and files that several threads read; for
// the writer, a few sizes.
//
//   tga_make_corpus <reader seed folder> <writer seed folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tga/tga_read_tuning.h"
#include "tga_builder.h"

namespace {

// Every byte after the header different from its neighbours, so that a swap or a flip shows.
unsigned char seedByte(size_t i) { return static_cast<unsigned char>(i * 37 + 11); }

// A seed of `layout`, with `pixelBytes` of its pixels, or all of them.
Bytes seedFile(const TgaLayout& layout, size_t pixelBytes = SIZE_MAX) {
  return tgaFile(layout, seedByte, pixelBytes);
}

std::string folder;
int failures = 0;

void writeSeed(const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr ||
      (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())) {
    perror(path.c_str());
    ++failures;
  }
  if (file != nullptr && fclose(file) != 0) ++failures;
}

std::string depthName(const TgaLayout& layout) {
  return "t" + std::to_string(layout.type) + "-d" + std::to_string(layout.bits);
}

void writeReaderSeeds() {
  const char* const origins[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  for (unsigned type : {2u, 3u})
    for (unsigned bits : {8u, 16u, 24u, 32u})
      for (unsigned origin = 0; origin < 4; ++origin)
        for (unsigned extras = 0; extras < 4; ++extras) {
          TgaLayout layout;
          layout.type = type;
          layout.bits = bits;
          layout.descriptor = origin << 4 | (bits == 32 ? 8 : 0);
          if (extras & 1) layout.idLength = 7;
          if (extras & 2) {
            layout.colourMapType = 1;
            layout.colourMapLength = 3;
            layout.colourMapEntryBits = 24;
          }
          writeSeed(depthName(layout) + "-" + origins[origin] + (extras & 1 ? "-id" : "") +
                        (extras & 2 ? "-colourmap" : "") + ".tga",
                    seedFile(layout));
        }

  // Types the reader refuses, and depths it refuses.
  for (unsigned type : {0u, 1u, 9u, 10u, 11u, 32u, 255u}) {
    TgaLayout layout;
    layout.type = type;
    writeSeed("refused-" + depthName(layout) + ".tga", seedFile(layout));
  }
  for (unsigned bits : {0u, 1u, 4u, 15u, 23u, 31u, 33u, 64u, 255u}) {
    TgaLayout layout;
    layout.bits = bits;
    writeSeed("refused-" + depthName(layout) + ".tga", seedFile(layout));
  }

  // A colour map of another type is not skipped; a long one runs past the end of the file; an
  // entry size that is not whole bytes rounds up.
  TgaLayout mapped;
  mapped.colourMapType = 2;
  mapped.colourMapLength = 4;
  mapped.colourMapEntryBits = 16;
  writeSeed("colourmap-type-2.tga", seedFile(mapped));
  mapped.colourMapType = 1;
  mapped.colourMapLength = 5;
  mapped.colourMapEntryBits = 15;
  writeSeed("colourmap-15-bit-entries.tga", seedFile(mapped));
  mapped.colourMapLength = 65535;
  mapped.colourMapEntryBits = 32;
  Bytes longMap = seedFile(mapped);
  longMap.resize(TGA_HEADER_SIZE + 100);
  writeSeed("colourmap-past-the-end.tga", longMap);
  TgaLayout longId;
  longId.idLength = 255;
  writeSeed("id-past-the-end.tga", seedFile(longId, 0));

  // Cut inside the header: every length short of the whole header.
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    TgaLayout layout;
    layout.bits = bits;
    const Bytes whole = seedFile(layout);
    for (size_t length = 0; length < TGA_HEADER_SIZE; ++length)
      if (bits == 24 || length >= 12)  // the first twelve bytes are the same at every depth
        writeSeed("header-cut-" + depthName(layout) + "-" + std::to_string(length) + ".tga",
                  Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
  }
  writeSeed("one-byte-type-2.tga", Bytes{2});
  writeSeed("two-bytes-type-3.tga", Bytes{0, 3});

  // Cut inside the pixels: none, one byte, half way, inside the last pixel, one pixel short; 16-bit
  // grey files (grey and alpha bytes) as well as 16-bit colour.
  const unsigned kinds[][2] = {{2, 8}, {2, 16}, {3, 16}, {2, 24}, {2, 32}};
  for (const auto& kind : kinds)
    for (unsigned descriptor : {0x00u, 0x20u, 0x30u}) {
      const unsigned bits = kind[1];
      TgaLayout layout;
      layout.type = kind[0];
      layout.bits = bits;
      layout.descriptor = descriptor;
      const size_t pixel = tgaFilePixelBytes(bits), whole = tgaPixelDataBytes(layout);
      for (size_t length : {size_t{0}, size_t{1}, whole / 2, whole - 1, whole - pixel})
        writeSeed("pixels-cut-" + depthName(layout) + "-descriptor-" + std::to_string(descriptor) +
                      "-" + std::to_string(length) + ".tga",
                  seedFile(layout, length));
    }

  // Sizes: empty, one pixel, the largest the fields hold (short files) and past it.
  const unsigned sizes[][2] = {{0, 0},     {0, 3},     {5, 0},     {1, 1},         {32767, 1},
                               {1, 32767}, {32768, 1}, {1, 32768}, {65535, 65535}, {40000, 2}};
  for (unsigned bits : {8u, 16u, 24u, 32u})
    for (const auto& size : sizes) {
      TgaLayout layout;
      layout.bits = bits;
      layout.width = size[0];
      layout.height = size[1];
      writeSeed("size-" + depthName(layout) + "-" + std::to_string(size[0]) + "x" +
                    std::to_string(size[1]) + ".tga",
                seedFile(layout, 64));
    }
  for (unsigned descriptor : {0x00u, 0x20u, 0x10u}) {
    TgaLayout huge;
    huge.width = huge.height = 32767;
    huge.descriptor = descriptor;
    huge.bits = 32;
    writeSeed("huge-d32-descriptor-" + std::to_string(descriptor) + "-header-only.tga",
              seedFile(huge, 0));
    huge.bits = 16;
    writeSeed("huge-d16-descriptor-" + std::to_string(descriptor) + "-one-pixel.tga",
              seedFile(huge, 2));
    huge.bits = 24;
    writeSeed("huge-d24-descriptor-" + std::to_string(descriptor) + "-short.tga",
              seedFile(huge, 1000));
  }

  // Files of two and a bit of the reader's blocks, whole and cut half way into the second, in
  // both row orders: rows wider than a block, and many rows to a block.
  for (const auto& kind : kinds)
    for (unsigned width : {1021u, 7u})
      for (unsigned descriptor : {0x00u, 0x30u}) {
        TgaLayout layout;
        layout.type = kind[0];
        layout.bits = kind[1];
        layout.descriptor = descriptor;
        layout.width = width;
        const size_t rowsPerBlock = tgaRowsPerBlock(static_cast<int>(width), layout.bits);
        layout.height = static_cast<unsigned>(2 * rowsPerBlock + 7);
        const std::string name = "blocks-" + depthName(layout) + "-width-" + std::to_string(width) +
                                 "-descriptor-" + std::to_string(descriptor);
        writeSeed(name + "-whole.tga", seedFile(layout));
        const size_t blockBytes = rowsPerBlock * width * tgaFilePixelBytes(layout.bits);
        writeSeed(name + "-cut.tga", seedFile(layout, blockBytes * 3 / 2 + 1));
      }

  // Files of three to eight of the reader's blocks, which two to four threads share: whole, and
  // cut inside a row (and a pixel) of the second to fifth run, in every origin, with rows
  // narrower than a block and as wide as one or wider. The file must reach past the first run,
  // which is longer the more blocks the header claims.
  const size_t mostBytes = 8000;
  for (const auto& kind : kinds)
    for (unsigned origin = 0; origin < 4; ++origin)
      for (unsigned width : {61u, 400u}) {
        TgaLayout layout;
        layout.type = kind[0];
        layout.bits = kind[1];
        layout.descriptor = origin << 4;
        layout.width = width;
        const size_t rowBytes = width * tgaFilePixelBytes(layout.bits);
        const size_t blockBytes = tgaRowsPerBlock(static_cast<int>(width), layout.bits) * rowBytes;
        layout.height = static_cast<unsigned>(mostBytes / rowBytes);
        const std::string name = "threads-" + depthName(layout) + "-width-" +
                                 std::to_string(width) + "-" + origins[origin];
        writeSeed(name + "-whole.tga", seedFile(layout));
        const size_t cut = (2 + origin) * blockBytes + rowBytes / 2 + 1;
        writeSeed(name + "-cut.tga", seedFile(layout, std::min(cut, mostBytes - rowBytes / 2)));
      }
}

// The writer's seeds: a width byte and a height byte, each the size plus 2, then pixel bytes.
void writeWriterSeeds() {
  const int sizes[][2] = {{1, 1}, {0, 3}, {5, 2}, {61, 61}, {0, 38}, {-1, 1}, {-2, -2}, {15, 1}};
  for (const auto& size : sizes) {
    Bytes bytes{static_cast<unsigned char>(size[0] + 2), static_cast<unsigned char>(size[1] + 2)};
    for (unsigned i = 0; i < 3 * 7; ++i) bytes.push_back(static_cast<unsigned char>(i * 53 + 1));
    writeSeed("size-" + std::to_string(size[0]) + "x" + std::to_string(size[1]), bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <reader seed folder> <writer seed folder>\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  writeReaderSeeds();
  folder = argv[2];
  writeWriterSeeds();
  return failures == 0 ? 0 : 1;
}
