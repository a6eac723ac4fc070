// Fuzzes the quick XPM reader against the toolkit's own (gdk-pixbuf's XPM
// loader): where the quick reader takes a picture, the XPM loader must read
// the same size and the same pixels (the same colour where opaque,
// transparent where transparent). The loader is asked for by name: given a
// file, gdk-pixbuf first guesses its format from its first bytes and gives
// up on some XPM pictures (CR LF inside a comment near the top, for one),
// which the quick reader shows.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "wizard/XpmPicture.h"

namespace {

// The longest row the quick reader takes: 4096 pixels of two characters. An
// expansion of twice that reaches past the reader's limits on a side; longer
// ones only make the inputs slower.
constexpr std::size_t kLongestRow = 4096 * 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string content = ExpandedContent(provider, kLongestRow * 2);
  std::optional<XpmPicture> quick = ReadSimpleXpm(content);
  if (!quick) return 0;
  FUZZ_CHECK(quick->width > 0 && quick->height > 0);
  FUZZ_CHECK(quick->rgba.size() == static_cast<std::size_t>(quick->width) * quick->height * 4);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("xpm", nullptr);
  FUZZ_CHECK(loader != nullptr);
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(content.data()),
                                         content.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  FUZZ_CHECK(written && closed);
  GdkPixbuf* reference = gdk_pixbuf_loader_get_pixbuf(loader);
  FUZZ_CHECK(reference != nullptr);
  FUZZ_CHECK(gdk_pixbuf_get_width(reference) == quick->width);
  FUZZ_CHECK(gdk_pixbuf_get_height(reference) == quick->height);
  int channels = gdk_pixbuf_get_n_channels(reference);
  bool alpha = gdk_pixbuf_get_has_alpha(reference);
  int stride = gdk_pixbuf_get_rowstride(reference);
  const guchar* pixels = gdk_pixbuf_read_pixels(reference);
  for (int y = 0; y < quick->height; ++y) {
    for (int x = 0; x < quick->width; ++x) {
      const guchar* theirs = pixels + y * stride + x * channels;
      const std::uint8_t* ours = quick->rgba.data() + (static_cast<std::size_t>(y) * quick->width + x) * 4;
      int theirAlpha = alpha ? theirs[3] : 255;
      FUZZ_CHECK(ours[3] == theirAlpha);
      if (ours[3] != 0) {
        FUZZ_CHECK(ours[0] == theirs[0] && ours[1] == theirs[1] && ours[2] == theirs[2]);
      }
    }
  }
  g_object_unref(loader);
  return 0;
}
