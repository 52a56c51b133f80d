/*
 * Turns a text into a QR symbol with libqrencode, paints it into an 8-bit grey pixel buffer and
 * has libpng encode that buffer in memory. Nothing touches the disk. The deleters release what the
 * two C libraries allocate on each return path, and failures come back as message text.
 */
#include "core/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace orlune::service {

namespace {

struct QrDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrDeleter>;

// Frees only what libpng hangs off the struct, not the struct itself, so it can guard a png_image
// on the stack.
struct PngImageDeleter {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

Result<std::vector<std::uint8_t>> qr_png(std::string_view text) {
  const std::string owned(text);  // QRencode wants a NUL-terminated string
  QrPtr code(QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M));
  if (!code) return std::unexpected(std::string("cannot make a QR code: ") + std::strerror(errno));

  // The border counts on both sides: a symbol 21 modules wide becomes 21 + 8 = 29 modules, or 232
  // pixels a side.
  const int modules = code->width + 2 * kQrQuietModules;
  const int side = modules * kQrModulePixels;
  // Starting all white means the quiet zone and the light modules need no drawing.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side, 0xFF);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if ((code->data[y * code->width + x] & 1) == 0) continue;  // bit 0: dark module
      const int top = (y + kQrQuietModules) * kQrModulePixels;
      const int left = (x + kQrQuietModules) * kQrModulePixels;
      for (int row = top; row < top + kQrModulePixels; ++row)
        std::memset(&pixels[static_cast<std::size_t>(row) * side + left], 0, kQrModulePixels);
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  std::unique_ptr<png_image, PngImageDeleter> owner(&image);
  // This libpng macro takes `size` by name and sets it; the pass only counts the bytes that the
  // second call then writes.
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(std::string("cannot write the QR image: ") + image.message);
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(std::string("cannot write the QR image: ") + image.message);
  png.resize(size);
  return png;
}

}  // namespace orlune::service
