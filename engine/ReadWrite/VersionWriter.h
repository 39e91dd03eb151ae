// Where every new version of an image is made: a tool's apply, the transforms, the palette
// conversion, the join's scale and turn, a save, and the record read afresh when an outside
// editor changed the file. The writer takes the new version's description first and opens
// its file after it, so that the file's header is always written from the description the
// version ends with (a palette worked out over the whole source is in the header, never
// the one the record was copied with).
//
// The order of use: Describe (or DescribeAsSource), complete the record through Image()
// (palette, resolution, flags; a change of kind is allowed), Open, Write / Space + Commit,
// Keep. A writer that is not kept removes what it made: the record, and its file unless
// that file is owned by the record itself (a raw image file goes with the record).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ImageState.h"
#include "engine/OutputValues.h"

struct LineWriter;

namespace orb {

// A copy of `source` that belongs to no chain and holds no file (nor, being a new record,
// anything a view drew from it): the start of every record standing alone (a save's, a split page's, a scan's
// writer's).
std::unique_ptr<ImageState> DetachedCopy(const ImageState& source);

// `image` to be read afresh from its file (an outside editor may have changed its kind,
// depth and size): everything that described its pixels or their file goes; its place in
// the chain (and so what the views keep of it) and its source path stay.
void ClearForReread(ImageState& image);

// The program's own uncompressed TIFF for a kind: its internal format code and the
// photometric its lines are written with.
uint32_t OwnTiffFormat(int kind);
Photometric OwnTiffPhotometric(int kind);
// What the pixels of a version in the program's own uncompressed TIFF of `kind` and size
// are: the depth and photometric follow the kind, the lines go top first, and the
// resolution and palette are those of `from` (the version it is made from).
PixelDescription OwnTiffDescription(const PixelDescription& from, ImageKind kind, int32_t width, int32_t height);

// The kind and size of a new version's pixels.
struct VersionShape {
  ImageKind kind = IK_RGB;
  int32_t width = 0;
  int32_t height = 0;
};

// Where the new record lives.
enum class VersionPlace {
  Chain,  // appended to the chain of the source
  Alone,  // a copy belonging to no chain; Release hands it over
};

// What the new version's file is.
enum class VersionFile {
  OwnTiff,  // the program's uncompressed TIFF, the record's source; removed unless kept
  RawFile,  // the program's uncompressed TIFF as the record's raw image file (owned by it)
  Encoded,  // a file in the record's output format, through the scan output writer;
            // removed unless kept
};

enum class VersionOpen {
  Opened,
  NoName,  // no file could be named in the folder
  NoRoom,  // the disk holds less than the version needs
  Failed,  // the file could not be created or its header not written
};

class VersionWriter {
 public:
  // `texts` go into the version's TIFF; `qualities` are those of an encoded file's
  // compressed formats (the program's own TIFF is never compressed). Both come from the
  // settings the maker was handed.
  VersionWriter(ImageState* source, VersionPlace place, VersionFile file, const TiffTexts& texts,
                const OutputQualities& qualities = {});
  ~VersionWriter();
  VersionWriter(const VersionWriter&) = delete;
  VersionWriter& operator=(const VersionWriter&) = delete;

  // The new record, described by `shape` in the program's own uncompressed format (what a
  // view shows of it is the view's to start). False when no record can be made (a record
  // in no chain cannot be appended to).
  bool Describe(const VersionShape& shape);
  // The new record with the source's own format, to be changed by the caller (a save).
  bool DescribeAsSource();
  ImageState* Image() const { return image_; }
  // An own-format record's format follows its kind as it is now (after the caller changed
  // the kind; Open does it as well).
  void FollowKind();
  // Bytes of the version's lines as the streams count them.
  uint64_t Bytes() const;

  // Open's `needed` for the version's own lines (line width x height, as described at Open).
  static constexpr uint64_t kItsOwnSize = ~uint64_t{0};
  // Names the file in `folder`, checks that the disk holds `needed` bytes (0: no check),
  // creates the file and writes its header from the record as it is now (an own-format
  // record's format follows its kind as it is now).
  VersionOpen Open(const std::string& folder, uint64_t needed);
  // The file being written (empty before Open).
  const std::string& Path() const { return path_; }
  // `count` lines of stored line width bytes; never more than the version's height. 0, or
  // -1 when the output failed or was cancelled.
  int Write(const uint8_t* lines, int32_t count);
  // Room for lines filled in place (see WriteSpace): null for kinds the stream packs and for
  // encoded files.
  uint8_t* Space(int32_t* lines);
  // Hands over the first `count` lines at Space's pointer. 0 or -1.
  int Commit(int32_t count);
  int64_t Written() const { return written_; }
  // Ends the output. True when every line reached the file: the version stays, made by
  // `operation`. False: the writer removes what it made when it goes.
  bool Keep(uint32_t operation);
  // A kept record standing alone, handed over.
  std::unique_ptr<ImageState> Release();

 private:
  bool Start(ImageState* record);
  bool Close(bool complete);
  void Discard();

  ImageState* source_;
  VersionPlace place_;
  VersionFile file_;
  TiffTexts texts_;
  OutputQualities qualities_;
  std::unique_ptr<ImageState> alone_;
  ImageState* image_ = nullptr;
  bool ownFormat_ = false;
  std::string path_;
  std::unique_ptr<LineWriter> writer_;
  bool streamOpen_ = false;
  bool kept_ = false;
  int64_t written_ = 0;
};

}  // namespace orb
