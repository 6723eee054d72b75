// Where the lines of a message go in a window, for a fixed-width bitmap font: pure arithmetic,
// no toolkit.
#pragma once

#include <string>
#include <vector>

// The toolkit's 9 x 15 font: every glyph 9 pixels on, lines 15 apart, 12 of them above the
// baseline.
const int GLYPH_WIDTH = 9;
const int LINE_HEIGHT = 15;
const int GLYPH_ASCENT = 12;
// The gap between the text and the window's edges.
const int MESSAGE_MARGIN = 8;

// One line of glyphs, with its baseline's left end from the window's lower-left corner.
struct PlacedLine {
  int x, y;
  std::string glyphs;  // one byte a glyph: the font's Latin-1 codes
};

// UTF-8 text as the font's glyphs: ASCII and the Latin-1 letters as their codes, any other
// character, and a byte that starts none, as '?'.
std::string fontGlyphs(const std::string& text);

// `text` laid out from the top-left corner of a window `width` x `height`: broken at spaces into
// lines as long as the window has room for (at least one glyph), a word longer than a line
// broken where the line ends. The spaces at a break are dropped. Lines below the window's bottom
// are left out.
std::vector<PlacedLine> messageLayout(const std::string& text, int width, int height);
