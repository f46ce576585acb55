/*
 * Decodes PNG bytes with a gdk-pixbuf loader, gives the picture an alpha channel, and copies its
 * rows into a packed RGBA buffer without row padding.
 */
#include "app/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace kestrune::app {

namespace {
// Deleter that lets unique_ptr drop the GObject references of the loader and of the alpha copy on
// every return path.
struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
}  // namespace

std::expected<shell::WindowIcon, std::string> decode_png(std::span<const std::uint8_t> png) {
  std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(
      gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::unexpected("the PNG decoder is not available");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader.get(), &error);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "unknown failure";
    if (error != nullptr) g_error_free(error);
    // A failed write skipped the close, so closing here while ignoring its error finishes the
    // loader before it is released.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return std::unexpected("the window icon cannot be decoded: " + text);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return std::unexpected("the window icon cannot be decoded");
  // The copy always has four channels, so each pixel below is four bytes; FALSE means no colour is
  // made transparent.
  std::unique_ptr<GdkPixbuf, ObjectUnref> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) {
    return std::unexpected("the window icon is not an 8-bit picture");
  }
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  shell::WindowIcon icon{width, height, {}};
  icon.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // The rowstride can exceed width times four, so a 32-pixel row copies only 128 bytes and skips
    // any padding.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return icon;
}

}  // namespace kestrune::app
