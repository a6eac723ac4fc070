/*
 * Turns a picture file into a pixbuf in two attempts. The file's bytes go first to the simple XPM
 * parser, whose RGBA pixels are copied into a new pixbuf. If that gives no pixbuf, gdk-pixbuf
 * opens the path itself, and only its failure is reported as the reading error.
 */
#include "wizard/LogoPicture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "text/RegularFile.h"
#include "wizard/XpmPicture.h"

namespace {

// The file's bytes, up to 16 MiB; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  struct stat info {};
  int fd = OpenRegularFile(path, 0, &info);
  // A file of 16 MiB or more gives empty text, not its first part.
  if (fd >= 0 && info.st_size < (16 << 20)) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // The file can end before the size taken at opening: if 60 of 100 bytes arrive, the text
    // shrinks to 60 rather than keeping 40 zero bytes.
    text.resize(done);
  }
  if (fd >= 0) ::close(fd);
  return text;
}

}  // namespace

GdkPixbuf* ReadLogoPicture(const std::string& path, std::string* error) {
  // A FIFO or a device in the picture's place would keep every reader
  // waiting, the toolkit's included.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (error) *error = "not a regular file";
    return nullptr;
  }
  if (std::optional<XpmPicture> picture = ReadSimpleXpm(ReadSmallFile(path))) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, picture->width, picture->height);
    if (pixbuf) {
      auto rowBytes = static_cast<std::size_t>(picture->width) * 4;
      auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
      for (int y = 0; y < picture->height; ++y) {
        // Rows are copied singly because the pixbuf's stride may exceed width * 4.
        std::memcpy(gdk_pixbuf_get_pixels(pixbuf) + static_cast<std::size_t>(y) * stride,
                    picture->rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
      }
      return pixbuf;
    }
  }
  GError* failure = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &failure);
  if (!picture && error) *error = failure ? failure->message : "not a picture";
  if (failure) g_error_free(failure);
  return picture;
}
