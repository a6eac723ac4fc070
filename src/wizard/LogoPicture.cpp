#include "wizard/LogoPicture.h"

GdkPixbuf* ReadLogoPicture(const std::string& path, std::string* error) {
  GError* failure = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &failure);
  if (!picture && error) *error = failure ? failure->message : "not a picture";
  if (failure) g_error_free(failure);
  return picture;
}
