"""TGA files written by other tools, read through loadTga; files written by saveTga, read by them.

Pillow is the judge of what a file's pixels are. ImageMagick 6 writes rows top row first under a
bottom-left header (descriptor 0) unless told -orient TopLeft, so its bottom-left files decode
upside down, in Pillow as in loadTga; only its top-left files are held against the picture itself.
It reads files the same way, in stored row order, and leaves the header's orientation to
-auto-orient.

Run with Debian's /usr/bin/python3 (it has Pillow), with TGA_CLI naming the built tga_cli.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

GL_LUMINANCE = 0x1909
GL_RGB = 0x1907
GL_RGBA = 0x1908

# An odd width: 24-bit rows of 21 bytes, which no reader may pad.
WIDTH, HEIGHT = 7, 5

TOP_LEFT = 0x20


def tga_cli():
    path = os.environ.get("TGA_CLI", "")
    if not os.access(path, os.X_OK):
        raise RuntimeError("TGA_CLI must name the built tga_cli (got %r)" % path)
    return path


def convert_program():
    # The real ImageMagick first; `convert` on PATH may be something else in front of it.
    for path in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.access(path, os.X_OK):
            return path
    path = shutil.which("convert")
    if path is None:
        raise RuntimeError("ImageMagick's convert is not installed")
    return path


def picture(mode):
    """A picture in which a flip, a mirror or a swapped channel changes every pixel.

    Every colour stays distinct at five bits a channel, for the 16-bit files."""
    if mode == "L":
        data = [x * 30 + y * 5 + 3 for y in range(HEIGHT) for x in range(WIDTH)]
    else:
        data = [(x * 36 + 10, y * 50 + 20, 250 - x * 8 - y * 40, 255 - x * 20 - y * 9)
                for y in range(HEIGHT) for x in range(WIDTH)]
        if mode == "RGB":
            data = [pixel[:3] for pixel in data]
    image = Image.new(mode, (WIDTH, HEIGHT))
    image.putdata(data)
    return image


def bottom_row_first(image):
    return image.transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()


def header_of(path):
    """The header fields that tell what a tool really wrote."""
    with open(path, "rb") as file:
        header = file.read(18)
    return {"id_length": header[0], "colour_map_type": header[1], "type": header[2],
            "width": header[12] | header[13] << 8, "height": header[14] | header[15] << 8,
            "depth": header[16], "origin": header[17] & 0x30}


def load(path):
    """loadTga's result, format, width, height, depth and pixel bytes for a file."""
    out = subprocess.run([tga_cli(), "load", path], stdout=subprocess.PIPE, check=True,
                         timeout=60).stdout
    line, _, pixels = out.partition(b"\n")
    result, format_, width, height, bits = (int(field) for field in line.split())
    return result, format_, width, height, bits, pixels


def five_bits_shifted(pillow_bytes):
    """Pillow widens 5-bit channels to 0..255; loadTga shifts them left by three."""
    return bytes(round(value * 31 / 255) << 3 for value in pillow_bytes)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tga_real_files.")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def assertLoadsAsPillowDecodes(self, path, format_, bits):
        result, loaded_format, width, height, loaded_bits, pixels = load(path)
        decoded = Image.open(path)
        decoded.load()
        self.assertEqual((result, loaded_format, width, height, loaded_bits),
                         (1, format_, decoded.width, decoded.height, bits))
        expected = bottom_row_first(decoded)
        if bits == 16:
            expected = five_bits_shifted(expected)
        self.assertEqual(pixels, expected)
        return decoded


class PillowFiles(Folder):
    """Pillow writes 8-bit grey (type 3), 16-bit grey with alpha (type 3), 24- and 32-bit true
    colour, either origin, an image ID on request, and a TGA 2.0 footer after the pixels. It has
    no 16-bit true-colour writer."""

    CASES = [("L", 3, 8, GL_LUMINANCE), ("RGB", 2, 24, GL_RGB), ("RGBA", 2, 32, GL_RGBA)]

    def test_each_depth_origin_and_image_id(self):
        for mode, type_, bits, format_ in self.CASES:
            for orientation, origin in ((-1, 0), (1, TOP_LEFT)):
                for image_id in (b"", b"written by Pillow"):
                    with self.subTest(mode=mode, origin=origin, image_id=image_id):
                        path = self.path("pillow.tga")
                        picture(mode).save(path, orientation=orientation, id_section=image_id)
                        self.assertEqual(header_of(path), {
                            "id_length": len(image_id), "colour_map_type": 0, "type": type_,
                            "width": WIDTH, "height": HEIGHT, "depth": bits, "origin": origin})
                        decoded = self.assertLoadsAsPillowDecodes(path, format_, bits)
                        self.assertEqual(decoded.tobytes(), picture(mode).tobytes())

    def test_grey_with_alpha_loads_as_its_grey(self):
        """Pillow writes grey with alpha as type 3 at 16 bits: a grey byte, then an alpha byte.
        Each pixel loads as red = green = blue = Pillow's grey; the alpha is dropped."""
        for width, height in ((8, 4), (WIDTH, HEIGHT)):  # rows of 16 and of 14 bytes
            for orientation, origin in ((-1, 0), (1, TOP_LEFT)):
                with self.subTest(width=width, height=height, origin=origin):
                    image = Image.new("LA", (width, height))
                    image.putdata([(x * 30 + y * 7 + 3, 255 - x * 20 - y * 9)
                                   for y in range(height) for x in range(width)])
                    path = self.path("pillow-la.tga")
                    image.save(path, orientation=orientation)
                    self.assertEqual(header_of(path), {
                        "id_length": 0, "colour_map_type": 0, "type": 3, "width": width,
                        "height": height, "depth": 16, "origin": origin})
                    result, format_, loaded_width, loaded_height, bits, pixels = load(path)
                    self.assertEqual((result, format_, loaded_width, loaded_height, bits),
                                     (1, GL_RGB, width, height, 16))
                    decoded = Image.open(path)
                    self.assertEqual(decoded.mode, "LA")
                    self.assertEqual(decoded.tobytes(), image.tobytes())
                    grey = bottom_row_first(decoded.getchannel("L"))
                    self.assertEqual(pixels, bytes(value for value in grey for _ in range(3)))


class ImageMagickFiles(Folder):
    """ImageMagick writes 8-bit grey (type 3) from a grey picture, 16-bit true colour with
    -depth 5, 24 bits, and 32 bits when the picture has alpha; an image ID from the comment."""

    # source mode, extra options, image type, depth, format
    CASES = [
        ("L", [], 3, 8, GL_LUMINANCE),
        ("RGB", ["-depth", "5"], 2, 16, GL_RGB),
        ("RGB", [], 2, 24, GL_RGB),
        ("RGBA", [], 2, 32, GL_RGBA),
    ]
    RAW = {"L": "gray", "RGB": "rgb", "RGBA": "rgba"}

    def write(self, mode, options):
        source = self.path("source.raw")
        with open(source, "wb") as file:
            file.write(picture(mode).tobytes())
        path = self.path("magick.tga")
        subprocess.run([convert_program(), "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "8",
                        "%s:%s" % (self.RAW[mode], source)] + options + [path],
                       check=True, timeout=60)
        return path

    def test_each_depth_origin_and_image_id(self):
        for mode, options, type_, bits, format_ in self.CASES:
            for orient, origin in (([], 0), (["-orient", "TopLeft"], TOP_LEFT)):
                for image_id in ("", "written by ImageMagick"):
                    with self.subTest(mode=mode, bits=bits, origin=origin, image_id=image_id):
                        comment = ["-set", "comment", image_id] if image_id else []
                        path = self.write(mode, options + orient + comment)
                        self.assertEqual(header_of(path), {
                            "id_length": len(image_id), "colour_map_type": 0, "type": type_,
                            "width": WIDTH, "height": HEIGHT, "depth": bits, "origin": origin})
                        decoded = self.assertLoadsAsPillowDecodes(path, format_, bits)
                        if origin == TOP_LEFT:
                            self.assertPicture(decoded, picture(mode), bits)

    def assertPicture(self, decoded, expected, bits):
        if bits != 16:
            self.assertEqual(decoded.tobytes(), expected.tobytes())
            return
        # ImageMagick's own rounding to five bits moves a channel by up to 17 here, while a
        # flip, a mirror or a swap of red and blue moves some channel by 36 or more.
        worst = max(abs(a - b) for a, b in zip(decoded.tobytes(), expected.tobytes()))
        self.assertLessEqual(worst, 20)


class RefusedFiles(Folder):
    """Colour-mapped and run-length encoded files, as the tools write them, are refused."""

    def test_colour_mapped_and_run_length_files_give_14(self):
        magick_source = self.path("source.raw")
        with open(magick_source, "wb") as file:
            file.write(picture("RGB").tobytes())
        writers = {
            "pillow palette": lambda path: picture("RGB").convert("P").save(path),
            "pillow rle": lambda path: picture("RGB").save(path, compression="tga_rle"),
            "magick palette": lambda path: self.magick(magick_source, ["-type", "Palette"], path),
            "magick rle": lambda path: self.magick(magick_source, ["-compress", "RLE"], path),
        }
        for name, write in writers.items():
            with self.subTest(name):
                path = self.path("refused.tga")
                write(path)
                self.assertIn(header_of(path)["type"], (1, 9, 10, 11))
                self.assertEqual(load(path)[0], 14)

    def magick(self, source, options, path):
        subprocess.run([convert_program(), "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "8",
                        "rgb:" + source] + options + [path], check=True, timeout=60)


class SavedFiles(Folder):
    """saveTga's files open in Pillow and in ImageMagick with the pixels handed in."""

    SIZES = [(WIDTH, HEIGHT), (1, 1), (101, 3)]

    def save(self, image):
        path = self.path("writeout.tga")
        out = subprocess.run([tga_cli(), "save", path, str(image.width), str(image.height)],
                             input=bottom_row_first(image), stdout=subprocess.PIPE, check=True,
                             timeout=60).stdout
        self.assertEqual(out, b"1\n")
        return path

    def sized_picture(self, width, height):
        image = Image.new("RGB", (width, height))
        image.putdata([((x * 5 + 1) % 256, (y * 60 + 7) % 256, (x * 3 + y * 11 + 100) % 256)
                       for y in range(height) for x in range(width)])
        return image

    def test_pillow_reads_the_pixels_back(self):
        for width, height in self.SIZES:
            with self.subTest(width=width, height=height):
                image = self.sized_picture(width, height)
                decoded = Image.open(self.save(image))
                self.assertEqual((decoded.mode, decoded.size), ("RGB", (width, height)))
                self.assertEqual(decoded.tobytes(), image.tobytes())

    def test_imagemagick_reads_the_pixels_back(self):
        for width, height in self.SIZES:
            with self.subTest(width=width, height=height):
                image = self.sized_picture(width, height)
                path = self.save(image)
                pixels = subprocess.run(
                    [convert_program(), path, "-auto-orient", "-depth", "8", "rgb:-"],
                    stdout=subprocess.PIPE, check=True, timeout=60).stdout
                self.assertEqual(pixels, image.tobytes())


if __name__ == "__main__":
    unittest.main()
