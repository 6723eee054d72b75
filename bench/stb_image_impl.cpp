// stb_image's implementation, the baseline decoder the benchmark compares the reader with.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb_image.h>
