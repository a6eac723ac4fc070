/*
 * Checks ReadSimpleXpm in two ways: against gdk-pixbuf on a real logo, and against a table of
 * small hand-written texts. The first test decodes the same file with both readers and compares
 * them pixel by pixel, so the two must agree on size, alpha and every visible colour. The second
 * fixes the border between texts the quick reader takes and those it returns nothing for, then
 * checks the exact bytes of one small picture.
 */
#include "wizard/XpmPicture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string SampleLogo() {
  std::ifstream file(std::string(DRAVIK_SOURCE_DIR) + "/dist/logo.xpm", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

// The quick reader and the toolkit's read the sample logo alike.
TEST(ReadSimpleXpm, ReadsTheSampleLogoAsTheToolkitDoes) {
  // The reader only views its text, but the picture owns its bytes, so the temporary string may go
  // at the end of this statement.
  std::optional<XpmPicture> quick = ReadSimpleXpm(SampleLogo());
  ASSERT_TRUE(quick);
  GdkPixbuf* reference =
      gdk_pixbuf_new_from_file((std::string(DRAVIK_SOURCE_DIR) + "/dist/logo.xpm").c_str(), nullptr);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(quick->width, gdk_pixbuf_get_width(reference));
  ASSERT_EQ(quick->height, gdk_pixbuf_get_height(reference));
  // The loop below steps four bytes a pixel through the toolkit's data, which fits only a pixbuf
  // with an alpha channel; without one a pixel takes three.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(reference));
  int stride = gdk_pixbuf_get_rowstride(reference);
  const guchar* pixels = gdk_pixbuf_read_pixels(reference);
  int transparent = 0, differing = 0;
  for (int y = 0; y < quick->height; ++y) {
    for (int x = 0; x < quick->width; ++x) {
      // The toolkit may pad its rows, so the row offset comes from the stride. Our rows are
      // packed, width * 4 bytes each.
      const guchar* theirs = pixels + y * stride + x * 4;
      const std::uint8_t* ours = quick->rgba.data() + (static_cast<std::size_t>(y) * quick->width + x) * 4;
      if (ours[3] == 0) ++transparent;
      // Where both alphas are 0 the colour bytes are not compared, since they cannot be seen and
      // the toolkit need not set them to 0 as the quick reader does.
      bool same = ours[3] == theirs[3] &&
                  (ours[3] == 0 || (ours[0] == theirs[0] && ours[1] == theirs[1] && ours[2] == theirs[2]));
      if (!same) ++differing;
    }
  }
  // The pixels belong to the pixbuf, so it is released only after the last comparison.
  g_object_unref(reference);
  EXPECT_EQ(differing, 0);
  // Without a transparent pixel the comparison would never have tried the "None" colour.
  EXPECT_GT(transparent, 0) << "the logo has transparent pixels";
}

// What is not of the usual form is left to the toolkit.
TEST(ReadSimpleXpm, LeavesOtherFormsToTheToolkit) {
  const std::string head = "/* XPM */\nstatic char * x[] = {\n";
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  // The first case must stay first: its pixels are checked after the loop. In "row missing", the
  // header "1 2 1 1" calls for 1 + 1 + 2 = 4 strings and only 3 are there.
  const Case cases[] = {
      {"usual form", head + "\"2 2 2 1\",\n\"a c #102030\",\n\". c None\",\n\"a.\",\n\".a\"};\n", true},
      {"two characters a pixel", head + "\"1 1 1 2\",\n\"ab c #102030\",\n\"ab\"};\n", true},
      {"comments between strings", head + "/* w h */ \"1 1 1 1\", /* colours */ \"a c #A0B0C0\",\"a\"};", true},
      {"no XPM comment first", "static char * x[] = {\"1 1 1 1\",\"a c #102030\",\"a\"};", false},
      // Found by fuzz/xpm_fuzzer: gdk-pixbuf takes "*/*" for the start of
      // a comment.
      {"star after the XPM comment", "/* XPM */*s * x[] = {\"1 1 1 1\",\"a c #102030\",\"a\"};", false},
      // Found by fuzz/xpm_fuzzer: gdk-pixbuf takes the byte after a "/" that
      // begins no comment along with it, and so misses a "{" right after
      // "*/".
      {"brace right after the XPM comment", "/* XPM */{\"1 1 1 1\",\"a c #102030\",\"a\"};", false},
      {"comment in the declaration", "/* XPM */ static /* c */ char * x[] = {\"1 1 1 1\",\"a c #102030\",\"a\"};", false},
      {"named colour", head + "\"1 1 1 1\",\n\"a c red\",\n\"a\"};\n", false},
      {"short colour", head + "\"1 1 1 1\",\n\"a c #123\",\n\"a\"};\n", false},
      {"another key", head + "\"1 1 1 1\",\n\"a m #102030\",\n\"a\"};\n", false},
      {"two keys", head + "\"1 1 1 1\",\n\"a c #102030 m #000000\",\n\"a\"};\n", false},
      {"hot spot", head + "\"1 1 1 1 0 0\",\n\"a c #102030\",\n\"a\"};\n", false},
      {"three characters a pixel", head + "\"1 1 1 3\",\n\"abc c #102030\",\n\"abc\"};\n", false},
      {"undefined pixel", head + "\"2 1 1 1\",\n\"a c #102030\",\n\"ab\"};\n", false},
      {"row too short", head + "\"2 1 1 1\",\n\"a c #102030\",\n\"a\"};\n", false},
      {"row missing", head + "\"1 2 1 1\",\n\"a c #102030\",\n\"a\"};\n", false},
      {"string with a backslash", head + "\"1 1 1 1\",\n\"a c #102030\",\n\"\\\\\"};\n", false},
      // Found by fuzz/xpm_fuzzer: gdk-pixbuf reads a colour that a vertical
      // tab follows in its string otherwise.
      {"vertical tab after a colour", head + "\"1 1 1 1\",\n\"a c #102030\v\",\n\"a\"};\n", false},
      {"form feed in a row", head + "\"1 1 1 1\",\n\"a c #102030\",\n\"a\f\"};\n", false},
      {"tab between words", head + "\"1 1 1 1\",\n\"a\tc #102030\",\n\"a\"};\n", true},
      {"cut short", head + "\"1 1 1 1\",\n\"a c #102030\",\n\"a", false},
      {"zero width", head + "\"0 1 1 1\",\n\"a c #102030\",\n\"\"};\n", false},
      {"huge", head + "\"100000 100000 1 1\",\n\"a c #102030\"};\n", false},
  };
  for (const Case& c : cases) {
    std::optional<XpmPicture> picture = ReadSimpleXpm(c.text);
    EXPECT_EQ(picture.has_value(), c.read) << c.name;
  }
  // The usual form, pixel by pixel.
  std::optional<XpmPicture> picture = ReadSimpleXpm(cases[0].text);
  ASSERT_TRUE(picture);
  // Rows "a." and ".a" give 2 * 2 * 4 = 16 bytes: opaque, transparent, then transparent, opaque.
  EXPECT_EQ(picture->rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255, 0, 0, 0, 0,  //
                                                     0, 0, 0, 0, 0x10, 0x20, 0x30, 255}));
}
