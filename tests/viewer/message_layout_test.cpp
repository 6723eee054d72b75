// The layout of a message in the window: lines within its width, words kept whole where they fit.
#include "render/message_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> glyphLines(const std::string& text, int width, int height = 1000) {
  std::vector<std::string> lines;
  for (const PlacedLine& line : messageLayout(text, width, height)) lines.push_back(line.glyphs);
  return lines;
}

// A width with room for `columns` glyphs and a few pixels to spare.
int widthFor(int columns) { return 2 * MESSAGE_MARGIN + columns * GLYPH_WIDTH + GLYPH_WIDTH - 1; }

TEST(MessageLayout, BreaksAtSpacesAndCutsOnlyWordsLongerThanALine) {
  struct Case {
    const char* text;
    int columns;
    std::vector<std::string> lines;
  } cases[] = {
      {"quillomar: a.tga: No such file", 40, {"quillomar: a.tga: No such file"}},
      {"quillomar: a.tga: No such file", 12, {"quillomar:", "a.tga: No", "such file"}},
      {"one two", 3, {"one", "two"}},   // the space at the break is dropped
      {"one  two", 4, {"one", "two"}},  // both of them
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a /very/long/path.tga", 8, {"a", "/very/lo", "ng/path.", "tga"}},
      {"x", 0, {"x"}},  // a window too narrow for one glyph still gets one a line
      {"ab", -5, {"a", "b"}},
      {"", 10, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glyphLines(c.text, widthFor(c.columns)), c.lines) << c.text << " " << c.columns;
}

TEST(MessageLayout, LinesRunDownFromTheTopLeftCornerAndStopAtTheBottom) {
  const std::vector<PlacedLine> lines = messageLayout("aaaa bbbb cccc dddd", widthFor(4), 60);
  // Baselines from the lower-left corner: 60 - 8 - 12 = 40, then a line height lower each.
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].x, MESSAGE_MARGIN);
    EXPECT_EQ(lines[i].y, 40 - static_cast<int>(i) * LINE_HEIGHT);
  }
  EXPECT_TRUE(messageLayout("a", 100, MESSAGE_MARGIN + GLYPH_ASCENT - 1).empty());
}

TEST(MessageLayout, Utf8BecomesTheFontsLatin1GlyphsOrAQuestionMark) {
  struct Case {
    const char* text;
    const char* glyphs;
  } cases[] = {
      {"plain.tga", "plain.tga"},
      {"\xc3\xa9t\xc3\xa9.tga", "\xe9t\xe9.tga"},  // é in Latin-1
      {"\xc2\xa0\xc3\xbf", "\xa0\xff"},
      {"\xe2\x82\xac.tga", "?.tga"},  // the euro sign is not in the font
      {"\xf0\x9f\x99\x82", "?"},
      {"\xff\xc3", "??"},  // stray bytes, one each
      {"\xc3(", "?("},
  };
  for (const Case& c : cases) EXPECT_EQ(fontGlyphs(c.text), c.glyphs) << c.glyphs;
  // One column per glyph, not per byte.
  EXPECT_EQ(glyphLines("\xc3\xa9\xc3\xa9\xc3\xa9", widthFor(3)),
            std::vector<std::string>{"\xe9\xe9\xe9"});
}

}  // namespace
