/*
 * Checks the buffer against the picture's sides at four bytes a pixel, compresses it with an
 * encoder made for this call, and copies the result into a string.
 */
#include "adapter/webui/assets/jpeg.hpp"

#include <turbojpeg.h>

#include <memory>

namespace tarvo::adapter::webui::assets {

base::Result<std::string> Jpeg(const core::port::Picture& picture, int quality) {
  if (picture.Width <= 0 || picture.Height <= 0 ||
      picture.Pixels.size() != std::size_t(picture.Width) * std::size_t(picture.Height) * 4)
    return base::Fail("jpeg: the picture has no pixels");
  std::unique_ptr<void, int (*)(tjhandle)> enc(tjInitCompress(), tjDestroy);
  if (!enc) return base::Fail("jpeg: no encoder");
  // A null pointer tells the library to allocate the output itself, so both exits below have to
  // release it with tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(enc.get(), picture.Pixels.data(), picture.Width, 0, picture.Height, TJPF_RGBX,
                  &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT) != 0) {
    std::string why = tjGetErrorStr2(enc.get());
    tjFree(out);
    return base::Fail("jpeg: " + why);
  }
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

}  // namespace tarvo::adapter::webui::assets
