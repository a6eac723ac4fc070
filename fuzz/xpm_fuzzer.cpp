// Fuzzes the quick XPM reader against the toolkit's own (gdk-pixbuf): where
// the quick reader takes a picture, gdk-pixbuf must read the same size and
// the same pixels (the same colour where opaque, transparent where
// transparent).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "wizard/XpmPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string content = ExpandedContent(provider);
  std::optional<XpmPicture> quick = ReadSimpleXpm(content);
  if (!quick) return 0;
  FUZZ_CHECK(quick->width > 0 && quick->height > 0);
  FUZZ_CHECK(quick->rgba.size() == static_cast<std::size_t>(quick->width) * quick->height * 4);

  MemoryFile file(content);
  GdkPixbuf* reference = gdk_pixbuf_new_from_file(file.Path().c_str(), nullptr);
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
  g_object_unref(reference);
  return 0;
}
