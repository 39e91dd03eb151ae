#include "engine/ReadWrite/VersionWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/ScanOutput.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/SharedRoutines.h"
#include "platform/Files.h"

namespace orb {

std::unique_ptr<ImageState> DetachedCopy(const ImageState& source) {
  auto n = std::make_unique<ImageState>(source);
  n->next = n->prev = nullptr;
  n->file = ImageFile();
  return n;
}

void ClearForReread(ImageState& image) {
  ImageState fresh;
  fresh.sourcePath = image.sourcePath;
  fresh.state = image.state;
  fresh.operationCode = image.operationCode;
  fresh.next = image.next;
  fresh.prev = image.prev;
  image = std::move(fresh);
}

uint32_t OwnTiffFormat(int kind) {
  switch (kind) {
    case IK_RGB: return OF_RAW_RGB_LE;
    case IK_PALETTE256: return OF_RAW_PAL256_LE;
    case IK_PALETTE16: return OF_RAW_PAL16_LE;
    case IK_BW:
    case IK_BW_FROM_GREEN: return OF_RAW_BW_LE;
    default: return OF_RAW_GREY_LE;
  }
}

PixelDescription OwnTiffDescription(const PixelDescription& from, ImageKind kind, int32_t width, int32_t height) {
  PixelDescription d;
  d.kind = kind;
  d.width = width;
  d.height = height;
  d.storedLineWidth = StoredLineWidthFor(kind, width);
  d.bitsPerSample = 8;
  d.samplesPerPixel = kind == IK_RGB ? 3 : 1;
  d.bitsPerPixel = kind == IK_RGB ? 24 : 8;
  d.photometric = OwnTiffPhotometric(kind);
  d.rowOrder = 0;  // the streams write the top line first
  d.xDpi = from.xDpi;
  d.yDpi = from.yDpi;
  d.palette = from.palette;
  return d;
}

Photometric OwnTiffPhotometric(int kind) {
  switch (kind) {
    case IK_RGB: return PM_RGB;
    case IK_PALETTE256:
    case IK_PALETTE16: return PM_PALETTE;
    // The write stream packs a white pixel as a set bit.
    default: return PM_BLACK_IS_ZERO;
  }
}

namespace {

// The record in the program's own uncompressed TIFF of `kind` and size.
void SetOwnFormat(ImageState& n, ImageKind kind, int32_t width, int32_t height) {
  n.Description() = OwnTiffDescription(n.Description(), kind, width, height);
  n.linesOneBytePerPixel = 0;
  n.thresholdDuringScan = 0;
  n.outputFormat = OwnTiffFormat(kind);
}

}  // namespace

VersionWriter::VersionWriter(ImageState* source, VersionPlace place, VersionFile file, const TiffTexts& texts,
                             const OutputQualities& qualities)
    : source_(source), place_(place), file_(file), texts_(texts), qualities_(qualities) {}

VersionWriter::~VersionWriter() { Discard(); }

bool VersionWriter::Start(ImageState* record) {
  if (!record) return false;
  image_ = record;
  ImageState& n = *image_;
  // Nothing of the source's file comes along.
  n.file = ImageFile();
  n.sourceForm = file_ == VersionFile::RawFile ? SF_RAW_FILE : SF_OWN_TIFF;
  // An encoded file holds finished pixels, black and white packed: the flags that said how
  // a scan's raw file stores its lines describe the source's file, never this one.
  if (file_ == VersionFile::Encoded) n.linesOneBytePerPixel = n.thresholdDuringScan = 0;
  n.rowOrder = 0;
  n.operationCode = 0;
  return true;
}

bool VersionWriter::Describe(const VersionShape& shape) {
  if (image_ || !source_ || shape.width <= 0 || shape.height <= 0) return false;
  ImageState* record = nullptr;
  if (place_ == VersionPlace::Chain) {
    record = PushImageState(source_);
  } else {
    alone_ = DetachedCopy(*source_);
    record = alone_.get();
  }
  if (!Start(record)) return false;
  ImageState& n = *image_;
  SetOwnFormat(n, shape.kind, shape.width, shape.height);
  n.state = source_->state;
  ownFormat_ = true;
  return true;
}

bool VersionWriter::DescribeAsSource() {
  if (image_ || !source_) return false;
  if (place_ == VersionPlace::Chain) return false;  // a save's record stands alone
  alone_ = DetachedCopy(*source_);
  if (!Start(alone_.get())) return false;
  ownFormat_ = false;
  return true;
}

void VersionWriter::FollowKind() {
  if (image_ && ownFormat_) SetOwnFormat(*image_, image_->kind, image_->width, image_->height);
}

uint64_t VersionWriter::Bytes() const {
  if (!image_) return 0;
  return static_cast<uint64_t>(std::max(image_->storedLineWidth, 0)) *
         static_cast<uint64_t>(std::max(image_->height, 0));
}

VersionOpen VersionWriter::Open(const std::string& folder, uint64_t needed) {
  if (!image_ || writer_) return VersionOpen::Failed;
  ImageState& n = *image_;
  // The description is final from here: the header is written from it.
  FollowKind();
  // The file is made here, exclusively, and kept open: its name is never free for another
  // to take before the output writes it, and an encoded output is written straight into it
  // (the save that keeps it flushes and renames it once).
  ImageFile made;
  made.Adopt(orb::rw::OpenUniqueFile(folder, ".tif", &path_));
  if (made.fd() < 0) {
    path_.clear();
    return VersionOpen::NoName;
  }
  if (file_ == VersionFile::RawFile) {
    SetRawImageFile(image_, path_);
  } else {
    n.sourcePath = path_;
  }
  if (needed == kItsOwnSize) needed = Bytes();
  if (needed > 0 && !HasFreeDiskSpace(path_, needed)) return VersionOpen::NoRoom;
  writer_ = std::make_unique<LineWriter>(image_);
  writer_->tiffTexts = texts_;
  writer_->qualities = qualities_;
  if (file_ == VersionFile::Encoded) {
    writer_->ownFile = made.Release();
    if (OpenScanOutput(writer_.get()) != 0) return VersionOpen::Failed;
  } else {
    n.file.Adopt(made.Release());
    if (StartImageOutput(writer_.get()) != 0 || OpenWriteStream(writer_.get()) != 0) return VersionOpen::Failed;
  }
  streamOpen_ = true;
  return VersionOpen::Opened;
}

int VersionWriter::Write(const uint8_t* lines, int32_t count) {
  if (count <= 0) return 0;
  if (!streamOpen_) return -1;
  // Never more lines than the header says.
  count = static_cast<int32_t>(std::min<int64_t>(count, image_->height - written_));
  if (count <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(count) * image_->storedLineWidth;
  const int r = file_ == VersionFile::Encoded ? WriteScanLines(writer_.get(), lines, bytes)
                                              : WriteLines(writer_.get(), lines, bytes);
  if (r != 0) return -1;
  written_ += count;
  return 0;
}

uint8_t* VersionWriter::Space(int32_t* lines) {
  *lines = 0;
  if (!streamOpen_ || file_ == VersionFile::Encoded) return nullptr;
  uint8_t* p = WriteSpace(writer_.get(), lines);
  *lines = static_cast<int32_t>(std::min<int64_t>(*lines, image_->height - written_));
  return *lines > 0 ? p : nullptr;
}

int VersionWriter::Commit(int32_t count) {
  if (count <= 0) return 0;
  if (!streamOpen_ || file_ == VersionFile::Encoded || written_ + count > image_->height ||
      CommitLines(writer_.get(), count) != 0)
    return -1;
  written_ += count;
  return 0;
}

// Ends the output; true when it closed cleanly.
bool VersionWriter::Close(bool complete) {
  bool ok = true;
  if (streamOpen_) {
    if (file_ == VersionFile::Encoded) {
      if (!complete) ReleaseScanOutput(writer_.get());
      ok = CloseScanOutput(writer_.get()) == 0;
    } else {
      ok = CloseWriteStream(writer_.get()) == 0;
    }
    streamOpen_ = false;
  } else if (writer_ && file_ == VersionFile::Encoded && writer_->thread.joinable()) {
    CloseScanOutput(writer_.get());
  }
  writer_.reset();
  if (image_) image_->file.Close();
  return ok;
}

bool VersionWriter::Keep(uint32_t operation) {
  if (!image_ || kept_) return kept_;
  const bool closed = Close(written_ == image_->height);
  if (!closed || written_ != image_->height) return false;
  image_->operationCode = operation;
  kept_ = true;
  return true;
}

std::unique_ptr<ImageState> VersionWriter::Release() {
  if (!kept_ || !alone_) return nullptr;
  image_ = nullptr;
  return std::move(alone_);
}

void VersionWriter::Discard() {
  Close(false);
  if (kept_) return;
  if (file_ != VersionFile::RawFile && !path_.empty()) ::unlink(path_.c_str());
  // A raw image file goes with the record that owns it.
  if (image_ && place_ == VersionPlace::Chain) FreeImageState(image_);
  alone_.reset();
  image_ = nullptr;
}

}  // namespace orb
