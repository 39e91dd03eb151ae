#include "engine/ReadWrite/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <cstring>
#include <mutex>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/LinePacking.h"
#include "engine/ReadWrite/RawImageHeader.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/Settings.h"
#include "platform/Files.h"

namespace {

constexpr int kMsgNotEnoughDiskSpace = 33018;
// "%s" the file, "%d x %d" the size its header claims, "%s" the bytes that size takes, "%s"
// the bytes free.
constexpr int kMsgClaimedSizeTooLarge = 36830;

// A byte count for people: "1.5 GB", "820 MB".
std::string ByteText(uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  size_t u = 0;
  while (v >= 1024.0 && u + 1 < std::size(units)) {
    v /= 1024.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return text;
}
constexpr char kReadFailedText[] =
    "The resorce of your system is not enough, please free your c: space,and try again!";
// A file a running scan still writes is read up to this many times, one second apart.
constexpr int kGrowingFileReads = 25;
constexpr auto kGrowingFileWait = std::chrono::milliseconds(1000);
// Bytes of decoded lines the decoder thread hands over at a time.
constexpr size_t kHandOverBytes = size_t{1} << 20;

std::mutex g_tempFolderMutex;
std::string g_tempFolder;

void Fail(LineReader* r, const std::string& why) {
  if (!r->failed.load()) r->lastError = why;
  r->failed.store(true);
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Unpacks one stored line (n bytes at `in`) into one byte a sample at `dest`.
void ExpandStoredLine(const ImageState& image, const uint8_t* in, uint8_t* dest) {
  const size_t slw = static_cast<size_t>(std::max(image.storedLineWidth, 0));
  if (orb::IsPackedBilevel(image)) {
    // Photometric 1 (black is zero): a set bit is white; otherwise a set bit is black.
    if (image.photometric == PM_BLACK_IS_ZERO) {
      orb::ExpandBits(in, slw, dest, 255, 0);
    } else {
      orb::ExpandBits(in, slw, dest, 0, 255);
    }
  } else if (image.kind == IK_PALETTE16) {
    orb::ExpandNibbles(in, slw, dest);
  } else {
    std::memcpy(dest, in, slw);
  }
}

// The byte of white paper, for the lines past the end of a file that ended early (a decode
// whose data ran out): the lightest colour of a palette (two of them a byte for 16 colours
// when `packed`, as stored), no ink for CMYK, else 255.
uint8_t PaperByte(const ImageState& image, bool packed = true) {
  if (image.kind == IK_CMYK32) return 0;
  if (image.kind != IK_PALETTE256 && image.kind != IK_PALETTE16) return 255;
  const size_t entries = image.kind == IK_PALETTE16 ? 16 : 256;
  size_t lightest = 0;
  uint32_t most = 0;
  for (size_t i = 0; i < entries; ++i) {
    const PaletteEntry& e = image.palette[i];
    const uint32_t sum = uint32_t{e.red} + e.green + e.blue;
    if (sum > most) {
      most = sum;
      lightest = i;
    }
  }
  return static_cast<uint8_t>(entries == 16 && packed ? (lightest << 4) | lightest : lightest);
}

bool NeedsUnpacking(const ImageState& image) {
  return orb::IsPackedBilevel(image) || image.kind == IK_PALETTE16;
}

// ----- stored form -------------------------------------------------------------------

// The file a stored-form stream reads.
std::string StoredPath(const ImageState& image) {
  if (image.sourceForm == SF_OWN_TIFF) return image.sourcePath;
  // A scanned black and white image thresholded by the scan is read from the output file
  // the scan wrote, not from its grey raw file. The version says so itself: what the
  // threshold tool is set to now does not tell how an image was scanned.
  if (image.state == VS_NORMAL && (image.kind == IK_BW || image.kind == IK_BW_FROM_GREEN) &&
      !image.linesOneBytePerPixel && image.thresholdDuringScan) {
    return image.sourcePath;
  }
  return image.file.RawPath();
}

// Stored lines run bottom-up in the file: image line y is stored line height - 1 - y.
bool IsBottomUp(const ImageState& image) { return image.rowOrder != 0; }

// The stored line that holds image line `y` (negative past the last line of a bottom-up
// file).
int64_t StoredLineOf(const ImageState& image, int64_t y) {
  return IsBottomUp(image) ? static_cast<int64_t>(image.height) - 1 - y : y;
}

// The next image line of a bottom-up file: the block is refilled with the stored lines
// that end at the wanted one, as the lines are read going up through the file.
int ReadBottomUp(LineReader* r, uint8_t* line) {
  const ImageState& image = *r->image;
  const size_t n = static_cast<size_t>(r->bytesPerLine);
  const int64_t stored = StoredLineOf(image, r->nextLine++);
  if (stored < 0) {
    std::memset(line, PaperByte(image), n);  // past the last line: white, as in a top-down file
    return 1;
  }
  if (stored < r->blockFirst || stored >= r->blockFirst + r->blockLines) {
    const int64_t perBlock = std::max<int64_t>(1, static_cast<int64_t>(r->block.size() / std::max<size_t>(n, 1)));
    const int64_t first = std::max<int64_t>(0, stored - perBlock + 1);
    const size_t bytes = static_cast<size_t>(stored - first + 1) * n;
    const int64_t got = orb::rw::ReadAt(image.file.fd(), r->block.data(), bytes,
                                        static_cast<uint64_t>(first) * n + image.dataOffset);
    if (got < 0) {
      Fail(r, "cannot read " + StoredPath(image) + ": " + orb::rw::ErrnoText(errno));
      return 0;
    }
    // A file shorter than its height reads white where it ends.
    if (static_cast<size_t>(got) < bytes)
      std::memset(r->block.data() + got, PaperByte(image), bytes - static_cast<size_t>(got));
    r->blockFirst = first;
    r->blockLines = stored - first + 1;
  }
  std::memcpy(line, r->block.data() + static_cast<size_t>(stored - r->blockFirst) * n, n);
  return 1;
}

enum class Fill { Ok, ReadError, ScanTooSlow };

// Fills the block from the file so that at least `need` valid bytes follow readPos (while
// a scan writes the file; otherwise whatever the file holds).
Fill FillBlock(LineReader* r, size_t need, bool scanning) {
  ImageState& image = *r->image;
  size_t rem = r->validEnd - r->readPos;
  if (rem > 0 && r->readPos > 0) std::memmove(r->block.data(), r->block.data() + r->readPos, rem);
  r->readPos = 0;
  r->validEnd = rem;
  const size_t room = r->block.size() - rem;
  int64_t got = 0;
  for (int attempt = 1;; ++attempt) {
    got = orb::rw::ReadAt(image.file.fd(), r->block.data() + rem, room, r->filePos);
    if (got < 0) {
      Fail(r, "cannot read " + StoredPath(image) + ": " + orb::rw::ErrnoText(errno));
      return Fill::ReadError;
    }
    if (!scanning || rem + static_cast<size_t>(got) >= need) break;
    if (attempt >= kGrowingFileReads) {
      Fail(r, "the scan did not deliver the lines in time");
      return Fill::ScanTooSlow;
    }
    r->clock->Sleep(kGrowingFileWait);
  }
  r->filePos += static_cast<uint64_t>(got);
  r->validEnd = rem + static_cast<size_t>(got);
  return Fill::Ok;
}

int OpenStored(LineReader* r, int mode, RowRange rows) {
  ImageState& image = *r->image;
  const bool scanning = orb::IsScanning();
  r->readPos = r->validEnd = 0;
  const std::string path = StoredPath(image);
  const int flags = scanning ? O_RDWR : O_RDONLY;
  orb::ReadRefusal why = orb::ReadRefusal::None;
  int fd = orb::OpenForReading(path, flags, &why);
  if (fd < 0) {
    Fail(r, "cannot open " + path + ": " + orb::ReadRefusalText(why));
    return kReadOpenFailed;
  }
  image.file.Adopt(fd);
  r->bytesPerLine = orb::StoredLineBytes(image);
  r->storedOpen = true;
  r->openMode = mode;
  const uint64_t top = static_cast<uint64_t>(std::max(rows.first, 0));
  r->filePos = top * static_cast<uint64_t>(r->bytesPerLine) + image.dataOffset;
  r->nextLine = static_cast<int64_t>(top);
  r->blockFirst = r->blockLines = 0;
  if (mode == kReadByNumber) return kReadOpenOk;
  // Line after line: let the system read ahead generously.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const size_t lineBytes = static_cast<size_t>(std::max(r->bytesPerLine, 1));
  const size_t capacity = static_cast<size_t>(orb::LinesPerBuffer(image, kReadBlockBytes, lineBytes)) * lineBytes;
  try {
    r->block.assign(capacity, 255);
  } catch (const std::bad_alloc&) {
    Fail(r, "out of memory");
    return kReadOpenFailed;
  }
  // No scan writes a bottom-up file: its lines are read on demand from the end.
  if (IsBottomUp(image)) return kReadOpenOk;
  // While a scan writes the file, wait for a full block, or for every line the stream will
  // deliver when the image is smaller than one block.
  const int32_t end = rows.end < 0 ? image.height : std::min(rows.end, image.height);
  uint64_t remaining = 0;
  if (end > 0 && static_cast<uint64_t>(end) > top) {
    remaining = (static_cast<uint64_t>(end) - top) * static_cast<uint64_t>(r->bytesPerLine);
  }
  const size_t need = static_cast<size_t>(std::min<uint64_t>(capacity, remaining));
  switch (FillBlock(r, need, scanning)) {
    case Fill::Ok:
      return kReadOpenOk;
    case Fill::ReadError:
      orb::NotifyText(kReadFailedText, "", orb::MessageIcon::Error);
      return kReadOpenFailed;
    case Fill::ScanTooSlow:
      break;
  }
  return kReadOpenGrowingShort;
}

int ReadStored(LineReader* r, uint8_t* dest, int mode, int lineNumber) {
  ImageState& image = *r->image;
  const size_t n = static_cast<size_t>(r->bytesPerLine);
  const bool unpack = NeedsUnpacking(image);
  // Packed lines come through a temporary line; others straight into the destination.
  uint8_t* line = dest;
  if (unpack) {
    if (r->packedLine.size() < n) r->packedLine.resize(n);
    line = r->packedLine.data();
  }

  if (mode == kReadByNumber || r->openMode == kReadByNumber) {
    if (lineNumber < 0) return 0;
    const int64_t stored = StoredLineOf(image, lineNumber);
    int64_t got = 0;
    if (stored >= 0) got = orb::rw::ReadAt(image.file.fd(), line, n, static_cast<uint64_t>(stored) * n + image.dataOffset);
    if (got < 0) {
      Fail(r, "cannot read " + StoredPath(image) + ": " + orb::rw::ErrnoText(errno));
      return 0;
    }
    // Past the end of the file the line comes out white.
    if (static_cast<size_t>(got) < n) std::memset(line + got, PaperByte(image), n - static_cast<size_t>(got));
  } else if (IsBottomUp(image)) {
    if (!ReadBottomUp(r, line)) return 0;
  } else {
    if (r->validEnd - r->readPos < n) {
      if (FillBlock(r, n, orb::IsScanning()) != Fill::Ok) return 0;
      if (r->validEnd - r->readPos < n) {
        // Past the end of a finished file: white.
        std::memset(r->block.data() + r->validEnd, PaperByte(image), n - (r->validEnd - r->readPos));
        r->validEnd = r->readPos + n;
      }
    }
    std::memcpy(line, r->block.data() + r->readPos, n);
    r->readPos += n;
  }
  if (unpack) ExpandStoredLine(image, line, dest);
  return 1;
}

// ----- decode form -------------------------------------------------------------------

void AllocateDecodeBuffers(LineReader* r) {
  const ImageState& image = *r->image;
  const size_t slw = static_cast<size_t>(std::max(image.storedLineWidth, 1));
  r->bytesPerLine = orb::StoredLineBytes(image);
  const size_t bpl = static_cast<size_t>(std::max(r->bytesPerLine, 1));
  r->linesPerBlock = orb::LinesPerBuffer(image, kReadBlockBytes, bpl);
  r->lineBuffer.assign((slw + 7) / 8 * 8, 0);
  std::fill(r->lineBuffer.begin(), r->lineBuffer.begin() + static_cast<ptrdiff_t>(slw), 255);
  r->decodeBlock.assign((bpl + 7) / 8 * static_cast<size_t>(r->linesPerBlock) * 8, 0);
  r->linesCollected = 0;
  r->rowsDecoded = 0;
}

// The two hand-over buffers of a decoder thread's stream.
void AllocateHandOver(LineReader* r) {
  auto b = std::make_unique<DecodedBlocks>();
  b->lineBytes = static_cast<size_t>(std::max(r->image->storedLineWidth, 1));
  b->linesPerBlock = orb::LinesPerBuffer(*r->image, kHandOverBytes, b->lineBytes);
  const size_t bytes = b->lineBytes * static_cast<size_t>(b->linesPerBlock);
  b->buffer[0].resize(bytes);
  b->buffer[1].resize(bytes);
  r->blocks = std::move(b);
}

// The decoder's place for its next line: the filling buffer, once the reader has emptied
// it. Null when the stream is being closed.
uint8_t* NextDecodedSlot(LineReader* r) {
  DecodedBlocks& b = *r->blocks;
  if (b.filled == 0) {
    std::unique_lock<std::mutex> lock(b.mutex);
    b.changed.wait(lock, [&] { return !b.ready[b.filling] || r->stopRequested.load(); });
    if (r->stopRequested.load()) return nullptr;
  }
  return b.buffer[b.filling].data() + static_cast<size_t>(b.filled) * b.lineBytes;
}

// The lines in the filling buffer go to the reader; the decoder goes on in the other one.
void HandOverDecoded(LineReader* r) {
  DecodedBlocks& b = *r->blocks;
  if (b.filled == 0) return;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.lines[b.filling] = b.filled;
    b.ready[b.filling] = true;
  }
  b.changed.notify_all();
  b.filling ^= 1;
  b.filled = 0;
}

// Names, checks room for, creates and heads the raw image file. 0, or the error:
// -1 no room, -2 not creatable.
int CreateRawImageFile(LineReader* r) {
  ImageState& image = *r->image;
  std::string folder = r->tempFolder.empty() ? orb::TempFilesFolder() : r->tempFolder;
  std::string path = orb::rw::CreateUniqueFile(folder, ".tif");
  if (path.empty()) {
    Fail(r, "cannot create a temporary file in " + folder + ": " + orb::rw::ErrnoText(errno));
    return -2;
  }
  // From here the record owns the file: it goes when the last version naming it goes.
  orb::SetRawImageFile(&image, path);
  const uint64_t needed =
      static_cast<uint64_t>(std::max(image.storedLineWidth, 0)) *
      static_cast<uint64_t>(std::max(image.height, 0));
  std::optional<uint64_t> avail = orb::AvailableDiskBytes(path);
  if (!avail || *avail <= needed) {
    // What is wrong is the size the file claims (a damaged or hostile header asks for
    // terabytes), not a disk the user should clear: the message says that size.
    if (avail && !image.sourcePath.empty())
      orb::Notify(kMsgClaimedSizeTooLarge, orb::MessageIcon::Error,
                  {orb::MessageArg{image.sourcePath}, orb::MessageArg{int64_t{image.width}},
                   orb::MessageArg{int64_t{image.height}}, orb::MessageArg{ByteText(needed)},
                   orb::MessageArg{ByteText(*avail)}});
    else
      orb::Notify(kMsgNotEnoughDiskSpace, orb::MessageIcon::Error);
    Fail(r, "not enough disk space for the raw image file");
    orb::SetRawImageFile(&image, "");
    return -1;
  }
  int fd = orb::OpenSharedFile(path, O_RDWR | O_TRUNC);
  if (fd < 0) {
    Fail(r, "cannot create " + path + ": " + orb::rw::ErrnoText(errno));
    orb::SetRawImageFile(&image, "");
    return -2;
  }
  image.file.Adopt(fd);
  if (WriteRawImageHeader(image) < 0) {
    Fail(r, "cannot write " + path + ": " + orb::rw::ErrnoText(errno));
    image.file.Close();
    orb::SetRawImageFile(&image, "");
    return -2;
  }
  r->rawWritePos = image.dataOffset;
  r->linesCollected = 0;
  return 0;
}

// Writes the collected lines at the end of the raw image file.
bool FlushDecodeBlock(LineReader* r) {
  if (r->linesCollected == 0) return true;
  const size_t bytes = static_cast<size_t>(r->linesCollected) * static_cast<size_t>(r->bytesPerLine);
  if (!orb::rw::WriteAt(r->image->file.fd(), r->decodeBlock.data(), bytes, r->rawWritePos)) {
    Fail(r, "cannot write the raw image file: " + orb::rw::ErrnoText(errno));
    return false;
  }
  r->rawWritePos += bytes;
  r->rowsDecoded += r->linesCollected;
  r->linesCollected = 0;
  return true;
}

// Converts the library's row into `buf` (one byte a sample) and appends its stored form to the
// decode block; writes the block when it is full or at the last row.
bool TakeDecodedRow(LineReader* r, const uint8_t* line, int row, int bytes, uint8_t* buf) {
  const ImageState& image = *r->image;
  const size_t slw = static_cast<size_t>(std::max(image.storedLineWidth, 0));
  const size_t have = bytes > 0 ? static_cast<size_t>(bytes) : 0;
  const bool packedBw = orb::IsPackedBilevel(image);
  if (image.kind == IK_BW || image.kind == IK_BW_FROM_GREEN) {
    // A 1-bit row: set bits are white unless the file's table puts white first.
    const size_t pixels = std::min(slw, have * 8);
    const uint8_t set = r->bitsInverted ? 0 : 255;
    orb::ExpandBits(line, pixels, buf, set, static_cast<uint8_t>(255 - set));
  } else if (image.kind == IK_PALETTE16) {
    orb::ExpandNibbles(line, std::min(slw, have * 2), buf);
  } else {
    std::memcpy(buf, line, std::min(slw, have));
  }

  uint8_t* out = r->decodeBlock.data() +
                 static_cast<size_t>(r->linesCollected) * static_cast<size_t>(r->bytesPerLine);
  const size_t bpl = static_cast<size_t>(r->bytesPerLine);
  if (packedBw) {
    // A row of set bits with the bit of every black pixel cleared.
    std::memset(out, 0xFF, bpl);
    for (size_t x = 0; x < slw; ++x) {
      if (buf[x] == 0) out[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
    }
  } else if (image.kind == IK_PALETTE16) {
    orb::PackNibbles(buf, slw, out);
  } else {
    std::memcpy(out, buf, bpl);
  }
  ++r->linesCollected;
  if (r->linesCollected == r->linesPerBlock || row == image.height - 1) {
    return FlushDecodeBlock(r);
  }
  return true;
}

// Ends the GUI-thread opening's use of the raw image file and the display.
void FinishGuiDecode(LineReader* r) {
  ImageState& image = *r->image;
  if (orb::IDisplaySink* d = orb::Host().display) {
    d->DrawIncomingBand(orb::IDisplaySink::kStepEnd, r->lineBuffer.data(), 1);
  }
  image.file.Close();
  r->lineBuffer.clear();
  r->lineBuffer.shrink_to_fit();
  r->decodeBlock.clear();
  r->decodeBlock.shrink_to_fit();
  // What was decoded stays readable from the raw image file (all of it, or as far as the
  // user let it come).
  image.sourceForm = SF_RAW_FILE;
  if (orb::IDisplaySink* d = orb::Host().display) d->EndProgressiveDisplay();
  r->guiDecode = false;
}

void DecoderMain(LineReader* r) {
  int result = IM_ReadByCallbackWaiting(r->sourceHandle, ReadLinesCallback, ReadHeaderCallback, ReadWaitCallback, r);
  r->decodeResult.store(result);
  if (result != IM_OK && result != IM_STOPPED) {
    Fail(r, "the imaging library cannot decode " + r->image->sourcePath);
  }
  // What was decoded before the end (or a failure) still reaches the reader, then the end.
  if (!r->stopRequested.load()) HandOverDecoded(r);
  DecodedBlocks& b = *r->blocks;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.ended = true;
  }
  r->decoderDone.store(true);
  b.changed.notify_all();
}

int OpenDecode(LineReader* r, int mode) {
  ImageState& image = *r->image;
  if (image.width <= 0 || image.height <= 0 || image.storedLineWidth <= 0) {
    Fail(r, "the image has no size");
    return kReadOpenFailed;
  }
  try {
    AllocateDecodeBuffers(r);
    AllocateHandOver(r);
  } catch (const std::bad_alloc&) {
    Fail(r, "out of memory");
    return kReadOpenFailed;
  }
  orb::ReadRefusal why = orb::ReadRefusal::None;
  r->sourceHandle = orb::OpenForReading(image.sourcePath, O_RDONLY, &why);
  if (r->sourceHandle < 0) {
    Fail(r, "cannot open " + image.sourcePath + ": " + orb::ReadRefusalText(why));
    r->blocks.reset();
    return kReadOpenFailed;
  }
  int created = CreateRawImageFile(r);
  if (created != 0) {
    CloseFd(&r->sourceHandle);
    r->blocks.reset();
    return created == -1 ? kReadOpenFailed : kReadOpenNoRawFile;
  }
  image.rowOrder = 0;
  r->openMode = mode;
  r->nextLine = 0;  // lines delivered
  r->stopRequested.store(false);
  r->decoderDone.store(false);
  r->decodeOpen = true;
  r->decoder = orb::PooledThread([r] { DecoderMain(r); });
  return (mode & 0x100) ? kReadOpenNoRandomAccess : kReadOpenOk;
}

int ReadDecoded(LineReader* r, uint8_t* dest) {
  DecodedBlocks& b = *r->blocks;
  if (b.taken == 0) {
    std::unique_lock<std::mutex> lock(b.mutex);
    b.changed.wait(lock, [&] { return b.ready[b.taking] || b.ended; });
    if (!b.ready[b.taking]) {
      // The file's data ran out after some rows (the library stopped there, the stream has
      // failed): the rest of the picture is the paper, so that its reader gets the whole
      // image with what could be read. Nothing read at all, or another failure, ends here.
      const ImageState& image = *r->image;
      if (r->decodeResult.load() != IM_ERR_CORRUPT || r->nextLine == 0 || r->nextLine >= image.height) return 0;
      std::memset(dest, PaperByte(image, false), b.lineBytes);
      ++r->nextLine;
      return 1;
    }
  }
  ++r->nextLine;
  std::memcpy(dest, b.buffer[b.taking].data() + static_cast<size_t>(b.taken) * b.lineBytes, b.lineBytes);
  if (++b.taken == b.lines[b.taking]) {
    {
      std::lock_guard<std::mutex> lock(b.mutex);
      b.ready[b.taking] = false;
    }
    b.changed.notify_all();
    b.taking ^= 1;
    b.taken = 0;
  }
  return 1;
}

void CloseDecode(LineReader* r) {
  ImageState& image = *r->image;
  if (r->blocks) {
    // A decoder waiting for a free buffer stops.
    {
      std::lock_guard<std::mutex> lock(r->blocks->mutex);
      r->stopRequested.store(true);
    }
    r->blocks->changed.notify_all();
  }
  r->stopRequested.store(true);
  if (r->decoder.joinable()) r->decoder.join();
  const bool complete = !r->failed.load() && r->decodeResult.load() == IM_OK &&
                        r->rowsDecoded == image.height;
  image.file.Close();
  CloseFd(&r->sourceHandle);
  r->blocks.reset();
  r->lineBuffer.clear();
  r->decodeBlock.clear();
  if (complete) {
    // From now on the image is read from its raw image file.
    image.sourceForm = SF_RAW_FILE;
  } else {
    // An unfinished raw image file would deliver white lines as if they were the image:
    // drop it, and the next stream decodes the source again.
    orb::SetRawImageFile(&image, "");
  }
  r->decodeOpen = false;
}

}  // namespace

// ----- handle ------------------------------------------------------------------------

LineReader::LineReader(ImageState* img) : image(img), clock(&orb::DefaultClock()) {}

LineReader::~LineReader() {
  if (decodeOpen || storedOpen) {
    CloseReadStream(this);
  } else if (guiDecode && image) {
    // A GUI-thread opening that the library abandoned half-way.
    image->file.Close();
    if (orb::IDisplaySink* d = orb::Host().display) d->EndProgressiveDisplay();
  }
  if (sourceHandle >= 0) ::close(sourceHandle);
}

// ----- interfaces --------------------------------------------------------------------

int OpenReadStream(LineReader* reader, int mode, RowRange rows) {
  if (!reader || !reader->image) return kReadOpenFailed;
  if (reader->decodeOpen || reader->storedOpen) CloseReadStream(reader);
  reader->failed.store(false);
  reader->lastError.clear();
  reader->decodeResult.store(IM_OK);
  if (reader->image->sourceForm == SF_LIBRARY) return OpenDecode(reader, mode);
  return OpenStored(reader, mode, rows);
}

int ReadLines(LineReader* reader, uint8_t* dest, int mode, int lineNumber) {
  if (!reader || !reader->image || !dest) return 0;
  if (reader->decodeOpen) return ReadDecoded(reader, dest);
  if (reader->storedOpen) return ReadStored(reader, dest, mode, lineNumber);
  return 0;
}

namespace {

// Whether ReadLineRun may read past the block straight into the user's lines: lines stored
// as delivered (one byte a sample), top-down, one after the other, in a file that no scan
// is still writing (a growing file needs the block's waits).
bool CanReadStraight(const LineReader* r, size_t stride) {
  const ImageState& image = *r->image;
  return r->storedOpen && r->openMode == kReadSequential && !NeedsUnpacking(image) && !IsBottomUp(image) &&
         stride == static_cast<size_t>(r->bytesPerLine) && !orb::IsScanning();
}

}  // namespace

int32_t ReadLineRun(LineReader* reader, uint8_t* dest, int32_t count, size_t stride) {
  if (!reader || !reader->image || !dest || count <= 0) return 0;
  LineReader* r = reader;
  const size_t n = static_cast<size_t>(r->bytesPerLine);
  // A request smaller than the block goes through it, as single lines do.
  if (n == 0 || !CanReadStraight(r, stride) || static_cast<size_t>(count) * n < r->block.size()) {
    for (int32_t i = 0; i < count; ++i) {
      if (ReadLines(r, dest + static_cast<size_t>(i) * stride, kReadSequential, 0) != 1) return i;
    }
    return count;
  }
  const size_t want = static_cast<size_t>(count) * n;
  // What the block holds already comes first, then the rest straight from the file.
  const size_t held = std::min(want, r->validEnd - r->readPos);
  std::memcpy(dest, r->block.data() + r->readPos, held);
  r->readPos += held;
  if (held == want) return count;
  const int64_t got = orb::rw::ReadAt(r->image->file.fd(), dest + held, want - held, r->filePos);
  if (got < 0) {
    Fail(r, "cannot read " + StoredPath(*r->image) + ": " + orb::rw::ErrnoText(errno));
    return static_cast<int32_t>(held / n);
  }
  r->filePos += static_cast<uint64_t>(got);
  r->readPos = r->validEnd = 0;
  // Past the end of a finished file the lines come out white.
  const size_t have = held + static_cast<size_t>(got);
  if (have < want) std::memset(dest + have, PaperByte(*r->image), want - have);
  return count;
}

int32_t HeldLines(const LineReader* r) {
  if (!r || !r->storedOpen || r->bytesPerLine <= 0) return 0;
  return static_cast<int32_t>((r->validEnd - r->readPos) / static_cast<size_t>(r->bytesPerLine));
}

// The file offset of the stream's next line: the block's unread bytes (part of a line at
// most, when HeldLines is 0) came from just before filePos.
uint64_t NextLineOffset(const LineReader* r) { return r->filePos - (r->validEnd - r->readPos); }

bool NextLinesInFile(const LineReader* r, int* fd, uint64_t* offset, int64_t* lines) {
  if (!r || !r->image || r->bytesPerLine <= 0 || HeldLines(r) > 0) return false;
  if (!CanReadStraight(r, static_cast<size_t>(r->bytesPerLine))) return false;
  const int64_t size = orb::rw::FileSize(r->image->file.fd());
  if (size < 0) return false;
  *fd = r->image->file.fd();
  *offset = NextLineOffset(r);
  const uint64_t left = static_cast<uint64_t>(size) > *offset ? static_cast<uint64_t>(size) - *offset : 0;
  *lines = static_cast<int64_t>(left / static_cast<uint64_t>(r->bytesPerLine));
  return true;
}

void PassLines(LineReader* r, int32_t count) {
  if (!r || count <= 0) return;
  r->filePos = NextLineOffset(r) + static_cast<uint64_t>(count) * static_cast<uint64_t>(r->bytesPerLine);
  r->readPos = r->validEnd = 0;
}

int CloseReadStream(LineReader* reader) {
  if (!reader || !reader->image) return 1;
  if (reader->decodeOpen) {
    CloseDecode(reader);
  } else if (reader->storedOpen) {
    reader->block.clear();
    reader->block.shrink_to_fit();
    reader->packedLine.clear();
    reader->packedLine.shrink_to_fit();
    reader->image->file.Close();
    reader->storedOpen = false;
  }
  reader->readPos = reader->validEnd = 0;
  return 1;
}

// ----- library callbacks -------------------------------------------------------------

namespace {

// The pixels the header describes into `g`, or false for an image the streams cannot
// carry. The line order and the palette stay as `g` had them; `clearsRegionFlag` is set
// for the kinds that exist only while a file is read.
bool GeometryOf(const IM_BITMAPINFOHEADER& h, bool grey, orb::PixelDescription* g, bool* clearsRegionFlag) {
  if (h.biWidth <= 0 || h.biHeight <= 0) return false;
  const int dpi = static_cast<int>(h.biXPelsPerMeter / 39.37 + 0.5);
  struct Layout {
    ImageKind kind;
    uint32_t bitsPerPixel, samples;
    Photometric photometric;
    bool clears;
  };
  Layout l{};
  switch (h.biBitCount) {
    case 1: l = {IK_BW, 8, 1, PM_BLACK_IS_ZERO, false}; break;
    case 4: l = {IK_PALETTE16, 8, 1, PM_PALETTE, false}; break;
    case 8:
      l = grey ? Layout{IK_GREY, 8, 1, PM_BLACK_IS_ZERO, false} : Layout{IK_PALETTE256, 8, 1, PM_PALETTE, false};
      break;
    case 16: l = {IK_PALETTE16BIT, 16, 2, PM_PALETTE, true}; break;
    case 24: l = {IK_RGB, 24, 3, PM_RGB, false}; break;
    case 32: l = {IK_CMYK32, 32, 4, PM_SEPARATED, true}; break;
    default: return false;
  }
  const int64_t w = h.biWidth;
  const int64_t slw = l.kind == IK_PALETTE16 ? w + (w & 1) : w * (l.bitsPerPixel / 8);
  if (slw > INT32_MAX) return false;
  g->kind = l.kind;
  g->width = h.biWidth;
  g->height = h.biHeight;
  g->storedLineWidth = static_cast<int32_t>(slw);
  g->bitsPerSample = 8;
  g->samplesPerPixel = l.samples;
  g->bitsPerPixel = l.bitsPerPixel;
  g->photometric = l.photometric;
  g->xDpi = g->yDpi = dpi < 50 ? 100 : dpi;
  *clearsRegionFlag = l.clears;
  return true;
}

}  // namespace

int ReadHeaderCallback(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors, int* grey) {
  auto* r = static_cast<LineReader*>(user);
  if (!r || !r->image || !header) return IM_ERR_PARAM;
  ImageState& image = *r->image;
  orb::PixelDescription g = image.Description();
  bool clearsRegionFlag = false;
  if (!GeometryOf(*header, grey && *grey != 0, &g, &clearsRegionFlag)) return IM_ERR_UNSUPPORTED;

  // A 1-bit table whose first entry is the brighter one stores white as 0.
  bool inverted = false;
  if (header->biBitCount == 1 && colors) {
    auto lum = [](const IM_RGBQUAD& q) { return q.rgbRed + q.rgbGreen + q.rgbBlue; };
    inverted = lum(colors[0]) > lum(colors[1]);
  }

  if (r->decodeOpen) {
    // The decoder thread: the stream was opened for the geometry the probe found; the
    // reading thread uses those fields, so they are compared here, not rewritten.
    if (!g.SameLines(image)) {
      Fail(r, "the file changed since it was opened: " + image.sourcePath);
      return IM_ERR_CORRUPT;
    }
    r->bitsInverted = inverted;
    return IM_OK;
  }

  image.Description() = g;
  image.blockWidth = static_cast<uint32_t>(g.width);
  image.blockHeight = static_cast<uint32_t>(g.height);
  if (clearsRegionFlag) r->regionFlag = 0;
  r->bitsInverted = inverted;
  // Palette: 16 or 256 colours from the table, the grey ramp for grey images.
  if (g.kind == IK_GREY) {
    orb::SetGreyRamp(&image);
  } else if ((g.kind == IK_PALETTE16 || g.kind == IK_PALETTE256) && colors) {
    const size_t n = g.kind == IK_PALETTE16 ? 16 : 256;
    for (size_t i = 0; i < n; ++i) {
      image.palette[i] = PaletteEntry{colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue};
    }
  }
  image.palette2 = image.palette;

  if (!orb::HasStatus(orb::StatusBit::DecodingOnGuiThread)) return IM_OK;

  // The document's opening on the GUI thread: make the raw image file and start drawing.
  orb::IDisplaySink* display = orb::Host().display;
  if (display) display->UpdateTitle(&image);
  try {
    AllocateDecodeBuffers(r);
  } catch (const std::bad_alloc&) {
    return IM_ERR_MEMORY;
  }
  int created = CreateRawImageFile(r);
  if (created == -1) return -10000;
  if (created != 0) return -1;
  CancelFlag.store(0);
  r->guiDecode = true;
  if (display) {
    display->BeginProgressiveDisplay(&image);
    display->DrawIncomingBand(orb::IDisplaySink::kStepStart, nullptr, 0);
  }
  return IM_OK;
}

int32_t KeepDecodedRows(LineReader* r) {
  if (!r || !r->image) return 0;
  if (r->guiDecode) {
    if (!FlushDecodeBlock(r)) r->rowsDecoded = 0;
    FinishGuiDecode(r);
  }
  return r->rowsDecoded;
}

int ReadLinesCallback(void* user, uint8_t* line, int row, int bytes) {
  auto* r = static_cast<LineReader*>(user);
  if (!r || !r->image) return IM_STOPPED;

  if (r->decodeOpen) {
    // The decoder thread of a stream.
    if (CancelFlag.load() != 0 || r->stopRequested.load()) return IM_STOPPED;
    uint8_t* slot = NextDecodedSlot(r);
    if (!slot || !TakeDecodedRow(r, line, row, bytes, slot)) return IM_STOPPED;
    DecodedBlocks& b = *r->blocks;
    if (++b.filled == b.linesPerBlock || row == r->image->height - 1) HandOverDecoded(r);
    return IM_OK;
  }

  if (!r->guiDecode) return IM_STOPPED;  // nothing to fill: a probe's header-only read

  // The document's opening on the GUI thread.
  orb::IDisplaySink* display = orb::Host().display;
  if (CancelFlag.load() != 0) {
    // Keep what was decoded: the image stays readable as far as it came.
    FlushDecodeBlock(r);
    FinishGuiDecode(r);
    return IM_STOPPED;
  }
  if (!TakeDecodedRow(r, line, row, bytes, r->lineBuffer.data())) {
    orb::Notify(kMsgNotEnoughDiskSpace, orb::MessageIcon::Error);
    FinishGuiDecode(r);
    return IM_STOPPED;
  }
  orb::PumpMessages();
  if (display) display->DrawIncomingBand(orb::IDisplaySink::kStepBand, r->lineBuffer.data(), 1);
  if (row != r->image->height - 1) return IM_OK;
  FinishGuiDecode(r);
  return IM_OK;
}

int ReadWaitCallback(void* user) {
  auto* r = static_cast<LineReader*>(user);
  if (!r || !r->image) return IM_STOPPED;
  if (r->decodeOpen) return CancelFlag.load() != 0 || r->stopRequested.load() ? IM_STOPPED : IM_OK;
  if (!r->guiDecode) return IM_OK;
  // The document's opening on the GUI thread: the window keeps answering (Esc among the
  // rest) while a band decodes, and a cancel ends the open as a row's would.
  orb::PumpMessages();
  if (CancelFlag.load() == 0) return IM_OK;
  FlushDecodeBlock(r);
  FinishGuiDecode(r);
  return IM_STOPPED;
}

// ----- helpers -----------------------------------------------------------------------

namespace orb {

bool IsPackedBilevel(const ImageState& image) {
  return (image.kind == IK_BW || image.kind == IK_BW_FROM_GREEN) && !image.linesOneBytePerPixel;
}

int32_t StoredLineBytes(const ImageState& image) {
  const int32_t slw = std::max(image.storedLineWidth, 0);
  if (IsPackedBilevel(image)) return static_cast<int32_t>((static_cast<int64_t>(slw) + 7) / 8);
  if (image.kind == IK_PALETTE16) return slw / 2;
  return slw;
}

int32_t LinesPerBuffer(const ImageState& image, size_t bufferBytes, size_t lineBytes) {
  const size_t fit = std::max<size_t>(1, bufferBytes / std::max<size_t>(lineBytes, 1));
  const size_t height = static_cast<size_t>(std::max(image.height, 1));
  return static_cast<int32_t>(std::min({fit, height, size_t{INT32_MAX}}));
}

std::string TempFilesFolder() {
  {
    std::lock_guard<std::mutex> lock(g_tempFolderMutex);
    if (!g_tempFolder.empty()) return g_tempFolder;
  }
  return ProgramWorkingFolder();
}

void SetTempFilesFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_tempFolderMutex);
  g_tempFolder = folder;
}

}  // namespace orb
