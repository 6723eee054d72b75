// Writes the fuzz targets' seed files: for the reader, every image type and depth, both origins
// and both directions, with and without an image ID and a colour map, files cut inside the header
// and inside the pixels, and sizes of 0, 1, 32767 and more; for the writer, a few sizes.
//
//   tga_make_corpus <reader seed folder> <writer seed folder>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

struct Layout {
  unsigned type = 2;
  unsigned bits = 24;
  unsigned width = 5;  // an odd width, so rows are not a power of two long
  unsigned height = 3;
  unsigned descriptor = 0;
  unsigned idLength = 0;
  unsigned colourMapType = 0;
  unsigned colourMapLength = 0;
  unsigned colourMapEntryBits = 0;
  size_t pixelBytes = SIZE_MAX;  // pixel bytes in the file; all of them unless cut
};

void putWord(Bytes& bytes, unsigned value) {
  bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  bytes.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

Bytes tgaFile(const Layout& layout) {
  Bytes bytes;
  bytes.push_back(static_cast<unsigned char>(layout.idLength));
  bytes.push_back(static_cast<unsigned char>(layout.colourMapType));
  bytes.push_back(static_cast<unsigned char>(layout.type));
  putWord(bytes, 0);
  putWord(bytes, layout.colourMapLength);
  bytes.push_back(static_cast<unsigned char>(layout.colourMapEntryBits));
  putWord(bytes, 0);
  putWord(bytes, 0);
  putWord(bytes, layout.width);
  putWord(bytes, layout.height);
  bytes.push_back(static_cast<unsigned char>(layout.bits));
  bytes.push_back(static_cast<unsigned char>(layout.descriptor));
  for (unsigned i = 0; i < layout.idLength; ++i) bytes.push_back(static_cast<unsigned char>('I'));
  const size_t mapBytes =
      static_cast<size_t>(layout.colourMapLength) * ((layout.colourMapEntryBits + 7) / 8);
  for (size_t i = 0; i < mapBytes; ++i) bytes.push_back(static_cast<unsigned char>(0xC0 + i % 64));
  // Every pixel byte different from its neighbours, so that a swap or a flip shows.
  const size_t whole = static_cast<size_t>(layout.width) * layout.height * ((layout.bits + 7) / 8);
  for (size_t i = 0; i < whole && i < layout.pixelBytes; ++i)
    bytes.push_back(static_cast<unsigned char>(i * 37 + 11));
  return bytes;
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

std::string depthName(const Layout& layout) {
  return "t" + std::to_string(layout.type) + "-d" + std::to_string(layout.bits);
}

void writeReaderSeeds() {
  const char* const origins[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  for (unsigned type : {2u, 3u})
    for (unsigned bits : {8u, 16u, 24u, 32u})
      for (unsigned origin = 0; origin < 4; ++origin)
        for (unsigned extras = 0; extras < 4; ++extras) {
          Layout layout;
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
                    tgaFile(layout));
        }

  // Types the reader refuses, and depths it refuses.
  for (unsigned type : {0u, 1u, 9u, 10u, 11u, 32u, 255u}) {
    Layout layout;
    layout.type = type;
    writeSeed("refused-" + depthName(layout) + ".tga", tgaFile(layout));
  }
  for (unsigned bits : {0u, 1u, 4u, 15u, 23u, 31u, 33u, 64u, 255u}) {
    Layout layout;
    layout.bits = bits;
    writeSeed("refused-" + depthName(layout) + ".tga", tgaFile(layout));
  }

  // A colour map of another type is not skipped; a long one runs past the end of the file; an
  // entry size that is not whole bytes rounds up.
  Layout mapped;
  mapped.colourMapType = 2;
  mapped.colourMapLength = 4;
  mapped.colourMapEntryBits = 16;
  writeSeed("colourmap-type-2.tga", tgaFile(mapped));
  mapped.colourMapType = 1;
  mapped.colourMapLength = 5;
  mapped.colourMapEntryBits = 15;
  writeSeed("colourmap-15-bit-entries.tga", tgaFile(mapped));
  mapped.colourMapLength = 65535;
  mapped.colourMapEntryBits = 32;
  Bytes longMap = tgaFile(mapped);
  longMap.resize(18 + 100);
  writeSeed("colourmap-past-the-end.tga", longMap);
  Layout longId;
  longId.idLength = 255;
  longId.pixelBytes = 0;
  writeSeed("id-past-the-end.tga", tgaFile(longId));

  // Cut inside the header: every length from 0 to 17 bytes.
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    Layout layout;
    layout.bits = bits;
    const Bytes whole = tgaFile(layout);
    for (size_t length = 0; length < 18; ++length)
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
      Layout layout;
      layout.type = kind[0];
      layout.bits = bits;
      layout.descriptor = descriptor;
      const size_t pixel = bits / 8, whole = size_t{5} * 3 * pixel;
      const size_t lengths[] = {0, 1, whole / 2, whole - 1, whole - pixel};
      for (size_t length : lengths) {
        layout.pixelBytes = length;
        writeSeed("pixels-cut-" + depthName(layout) + "-descriptor-" + std::to_string(descriptor) +
                      "-" + std::to_string(length) + ".tga",
                  tgaFile(layout));
      }
    }

  // Sizes: empty, one pixel, the largest the fields hold (short files) and past it.
  const unsigned sizes[][2] = {{0, 0},     {0, 3},     {5, 0},     {1, 1},         {32767, 1},
                               {1, 32767}, {32768, 1}, {1, 32768}, {65535, 65535}, {40000, 2}};
  for (unsigned bits : {8u, 16u, 24u, 32u})
    for (const auto& size : sizes) {
      Layout layout;
      layout.bits = bits;
      layout.width = size[0];
      layout.height = size[1];
      layout.pixelBytes = 64;
      writeSeed("size-" + depthName(layout) + "-" + std::to_string(size[0]) + "x" +
                    std::to_string(size[1]) + ".tga",
                tgaFile(layout));
    }
  for (unsigned descriptor : {0x00u, 0x20u, 0x10u}) {
    Layout huge;
    huge.width = huge.height = 32767;
    huge.descriptor = descriptor;
    huge.bits = 32;
    huge.pixelBytes = 0;
    writeSeed("huge-d32-descriptor-" + std::to_string(descriptor) + "-header-only.tga",
              tgaFile(huge));
    huge.bits = 16;
    huge.pixelBytes = 2;
    writeSeed("huge-d16-descriptor-" + std::to_string(descriptor) + "-one-pixel.tga",
              tgaFile(huge));
    huge.bits = 24;
    huge.pixelBytes = 1000;
    writeSeed("huge-d24-descriptor-" + std::to_string(descriptor) + "-short.tga", tgaFile(huge));
  }

  // Files of two and a bit blocks, as the reader works through a file a quarter MiB at a time,
  // whole and cut inside the second block, in both row orders.
  for (const auto& kind : kinds)
    for (unsigned descriptor : {0x00u, 0x30u}) {
      const unsigned bits = kind[1];
      Layout layout;
      layout.type = kind[0];
      layout.bits = bits;
      layout.descriptor = descriptor;
      layout.width = 1021;
      const unsigned rowBytes = layout.width * (bits == 16 ? 3 : bits / 8);
      layout.height = 2 * (256 * 1024 / rowBytes) + 7;
      const std::string name =
          "blocks-" + depthName(layout) + "-descriptor-" + std::to_string(descriptor);
      writeSeed(name + "-whole.tga", tgaFile(layout));
      layout.pixelBytes = size_t{3} * 128 * 1024 * (bits / 8) / (bits == 16 ? 3 : bits / 8) + 1;
      writeSeed(name + "-cut.tga", tgaFile(layout));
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
