/*
 * Turns UTF-8 text into one byte a glyph first, so that the line breaking can count columns and
 * cut by bytes alone, then fills lines downwards until the glyphs or the window's height run out.
 */
#include "render/message_layout.h"

std::string fontGlyphs(const std::string& text) {
  std::string glyphs;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    size_t whole = length;
    for (size_t i = 1; i < length; ++i)
      if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
        // Only the lead byte is dropped, so what follows a broken sequence is kept: the bytes E2
        // 41 give "?A".
        whole = 0;
        break;
      }
    if (whole == 0) {  // a stray byte: one '?', and on with the next
      glyphs += '?';
      ++at;
      continue;
    }
    if (whole == 1)
      glyphs += text[at];
    else if (whole == 2 && lead <= 0xC3)  // U+0080 to U+00FF
      glyphs +=
          static_cast<char>((lead & 0x03) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3F));
    else
      glyphs += '?';
    at += whole;
  }
  return glyphs;
}

std::vector<PlacedLine> messageLayout(const std::string& text, int width, int height) {
  const int room = (width - 2 * MESSAGE_MARGIN) / GLYPH_WIDTH;
  // At least 1, even in a window narrower than its margins, so that each line takes a glyph and
  // the loop below ends.
  const size_t columns = room > 1 ? static_cast<size_t>(room) : 1;
  const std::string glyphs = fontGlyphs(text);
  std::vector<PlacedLine> lines;
  size_t at = 0;
  while (at < glyphs.size()) {
    // A height of 50 gives baselines 30, 15 and 0, so three lines fit.
    const int baseline =
        height - MESSAGE_MARGIN - GLYPH_ASCENT - static_cast<int>(lines.size()) * LINE_HEIGHT;
    if (baseline < 0) break;
    size_t end = at + columns;
    if (end >= glyphs.size()) {
      end = glyphs.size();
    } else {
      // The last space within the line's room, or the one just after it; none: cut the word.
      const size_t space = glyphs.rfind(' ', end);
      // Breaking at a space on or before the line's start would give an empty line or move
      // backwards.
      if (space != std::string::npos && space > at) end = space;
      while (end > at + 1 && glyphs[end - 1] == ' ') --end;
    }
    lines.push_back({MESSAGE_MARGIN, baseline, glyphs.substr(at, end - at)});
    at = end;
    while (at < glyphs.size() && glyphs[at] == ' ') ++at;
  }
  return lines;
}
