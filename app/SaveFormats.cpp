/*
 * Maps each quality kind to its field in the program settings record through one template that
 * serves both a changeable and a read-only record. Stored qualities are read clamped to the kind's
 * slider range.
 */
#include "app/SaveFormats.h"

#include <algorithm>

namespace orb {
namespace {

// The field for both a record that is changed and one that is only read.
template <class Record>
auto* Field(Record& misc, int qualityKind) {
  switch (qualityKind) {
    case kQualityJpegColour:
      return &misc.JpegQualityColour;
    case kQualityPdfJpegColour:
      return &misc.PdfJpegQualityColour;
    case kQualityTiffJpeg:
      return &misc.TiffJpegQualityColour;
    case kQualityPdfJpegGrey:
      return &misc.PdfJpegQualityGrey;
    case kQualityJpegGrey:
      return &misc.JpegQualityGrey;
    case kQualityJpeg2000:
      return &misc.Jpeg2000Quality;
    default:
      // Any other kind, such as a TIFF option kind, gives a null pointer of the field's own type,
      // so that every branch returns one type.
      return static_cast<decltype(&misc.Jpeg2000Quality)>(nullptr);
  }
}

}  // namespace

int32_t* QualityField(MiscSettingsRecord& misc, int qualityKind) { return Field(misc, qualityKind); }

int32_t QualityMaximum(int qualityKind) { return qualityKind == kQualityJpeg2000 ? 1000 : 100; }

int32_t StoredQuality(const MiscSettingsRecord& misc, int qualityKind) {
  const int32_t* field = Field(misc, qualityKind);
  // A kind with no field reads as 1. Otherwise a stored 0 reads as 1, and 1500 reads as 1000 for
  // JPEG 2000 or 100 for the other kinds.
  if (!field) return 1;
  return std::clamp(*field, 1, QualityMaximum(qualityKind));
}

}  // namespace orb
