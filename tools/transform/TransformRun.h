// What every geometry and colour tool shares: reading the working version from its top
// and writing a new version of another shape, line by line, into a new uncompressed TIFF
// in the working folder. The new version is appended to the document's chain only for the
// length of the run: unless it is kept at the end, it and its file are removed, so that
// Esc, a full disk or a damaged source leave the working version as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Geometry.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "engine/ToolSettings.h"
#include "tools/ApplyPipeline.h"
#include "tools/ToolDocumentHost.h"

namespace orb::tools {

// Bytes a pixel takes in a stream line: 3 for colour, 1 for every other kind (the read
// streams hand out black and white and 16-colour lines one byte a pixel).
int32_t StreamPixelBytes(int kind);
bool IsBilevelKind(int kind);
bool IsPaletteKind(int kind);

// The value of a white pixel of a one-byte kind: the last palette index whose colour is
// white (the brightest colour when none is) for palette kinds, 255 for grey and black and
// white.
uint8_t WhiteIndex(const ImageState& image);

// The kind of a geometry tool's result for a black and white source: kind 10 when the
// program thresholds this version itself (a scan, with the software threshold chosen in
// `threshold`, the caller's record), else plain black and white. Other kinds stay.
ImageKind GeometryResultKind(const ImageState& source, const BWThresholdRecord& threshold, bool* keptGrey);

// The source's lines from its top, with its region set to the whole image while open.
class SourceLines {
 public:
  explicit SourceLines(ImageState* source) : source_(source) {}
  ~SourceLines() { Close(); }
  SourceLines(const SourceLines&) = delete;
  SourceLines& operator=(const SourceLines&) = delete;

  bool Open();
  // The next line (stored line width bytes).
  bool Next(uint8_t* line);
  // Reads on to line `y` (at or after the next one) into `line`.
  bool SkipTo(int64_t y, uint8_t* line);
  // Whole lines the stream has read ahead and holds, to come before any read straight from
  // the file.
  int32_t Held() const;
  // Where the next `count` lines lie, one after the other as the stream would deliver them,
  // in a file that others may read straight (an uncompressed top-down source): its
  // descriptor (the stream's) and their offset. False for any other stream, while it holds
  // lines, or when the file holds fewer. Pass takes lines read so from the file as read.
  bool LinesInFile(int64_t count, int* fd, uint64_t* offset) const;
  void Pass(int32_t count);
  void Close();
  int64_t Read() const { return read_; }
  size_t LineBytes() const { return static_cast<size_t>(source_->storedLineWidth); }

 private:
  ImageState* source_;
  std::unique_ptr<LineReader> reader_;
  bool open_ = false;
  int64_t read_ = 0;
};

// The shape of a new version.
struct VersionShape {
  ImageKind kind = IK_RGB;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t spaceNeeded = 0;  // 0: line width x height
};

// A new version being written through the one version writer. Discarded (record and
// file) unless Keep() succeeds.
class NewVersion {
 public:
  // `texts`: what the version's TIFF carries, from the settings the transform was handed.
  NewVersion(ImageState* source, const TiffTexts& texts)
      : writer_(source, orb::VersionPlace::Chain, orb::VersionFile::OwnTiff, texts) {}
  NewVersion(const NewVersion&) = delete;
  NewVersion& operator=(const NewVersion&) = delete;

  // Appends the record described by `shape`. The caller may complete it (palette,
  // resolution) before StartOutput.
  ApplyResult Begin(const VersionShape& shape);
  // Checks the disk (message 33018 and the cancel flag when short), creates the file and
  // writes its header from the record as it is now.
  ApplyResult StartOutput();
  ImageState* Image() const { return writer_.Image(); }
  size_t LineBytes() const { return static_cast<size_t>(Image()->storedLineWidth); }
  // `count` lines of stored line width bytes.
  ApplyResult Write(const uint8_t* lines, int32_t count);
  // Room for lines filled in place (see WriteSpace): null for kinds the stream packs.
  uint8_t* Space(int32_t* lines) { return writer_.Space(lines); }
  // Hands over the first `count` lines at Space's pointer.
  ApplyResult Commit(int32_t count);
  int64_t Written() const { return writer_.Written(); }
  // Closes the output; the new version stays when every line reached the file.
  ApplyResult Keep(uint32_t lastOperation);
  ApplyResult Fail(int msg, const std::string& arg);
  ApplyResult FailWrite();
  const std::string& Path() const { return writer_.Path(); }

 private:
  orb::VersionWriter writer_;
  uint64_t spaceNeeded_ = 0;
};

// Progress of a run (a null factory shows none).
class RunProgress {
 public:
  RunProgress(const ApplyProgressFactory& factory, int captionId, int lines);
  void Step(int lines = 1) {
    if (p_) p_->Step(lines);
  }

 private:
  std::unique_ptr<IApplyProgress> p_;
};

// Lets the program handle its messages; true when Esc asked to stop.
bool PumpAndCheckCancel();

// A buffer of `bytes`, or empty when memory is short.
bool TryAllocate(std::vector<uint8_t>& v, size_t bytes, uint8_t fill = 0);

}  // namespace orb::tools

#include <functional>

namespace orb::tools {

// One transform over a working version.
using TransformFn = std::function<ApplyOutcome(ImageState* working, const ApplyProgressFactory& progress)>;
// The part of the new version the user goes on looking at, from the old one's: handed to
// the view showing the image, which applies it to the new version.
using RegionMap = RegionMapping;

// Runs a transform on the active image (ToolDocumentHost): -1 without an image or when the
// disk is short (nothing changed), else 0 (applied, or cancelled or failed with nothing
// changed). The view, title and thumbnail follow in every case that ran.
int ApplyTransformToActive(ToolDocumentHost& host, const TransformFn& fn, const RegionMap& region);

}  // namespace orb::tools
