// Which writer a format code asks for. Kept apart from the entry points so that the
// open-length writer, which encodes through the format's own writer once its rows are
// in, and the entry points, which make either, both lean on it and not on each other.
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/imagemill.h"

namespace mill {

std::unique_ptr<ImageWriter> MakeWriter(uint32_t format, const WriteSettings& s, int* error) {
  KeepFreedMemory();
  const uint32_t container = format & 0xFFFF;
  const uint32_t compression = format >> 16;
  *error = IM_OK;
  switch (container) {
    case 1:
      if (compression <= 4) return MakeTiffWriter(compression, s);
      break;
    case 2:
      if (compression == 0 || compression == 4) return MakeJpegWriter(s);
      break;
    case 3:
      if (compression == 0) return MakePngWriter(s);
      break;
    case 4:
      if (compression == 3 || compression == 4) {
        auto pdf = MakePdfWriter(compression, s);
        if (!pdf) *error = IM_ERR_UNSUPPORTED;  // no PDF module
        return pdf;
      }
      break;
    case 5:
      if (compression == 0) return MakeJp2Writer(s);
      break;
    case 6:
      if (compression == 0) return MakeBmpWriter(s);
      break;
    default:
      break;
  }
  *error = IM_ERR_PARAM;
  return nullptr;
}

}  // namespace mill
