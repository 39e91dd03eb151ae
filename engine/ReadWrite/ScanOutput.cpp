#include "engine/ReadWrite/ScanOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/LinePacking.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/SharedRoutines.h"
#include "platform/Bytes.h"

namespace {

constexpr size_t kBandBytes = 0x100000;
constexpr size_t kInfoHeaderBytes = 40;

bool IsBilevelKind(uint16_t kind) {
  // Kind 10 is black and white too (saved as kind 4): its header says 1 bit as well.
  return kind == IK_BW || kind == IK_BW_FROM_GREEN || kind == IK_BW_SAVED_AS_4;
}

// BITMAPINFOHEADER and colour table (plus one spare entry) of the image.
std::vector<uint8_t> BuildBitmapInfo(const ImageState& image) {
  std::vector<uint8_t> info(kInfoHeaderBytes + 257 * 4, 0);
  uint16_t bits = 0;
  size_t entries = 0;
  switch (image.kind) {
    case IK_RGB:
      bits = 24;
      break;
    case IK_PALETTE256:
    case IK_GREY:
    case IK_GREY_FROM_GREEN:
      bits = 8;
      entries = 256;
      break;
    case IK_PALETTE16:
      bits = 4;
      entries = 16;
      break;
    case IK_BW:
    case IK_BW_FROM_GREEN:
    case IK_BW_SAVED_AS_4:
      bits = 1;
      break;
    case IK_BW_SEPARATES:
    case IK_CMYK32:
    case IK_PALETTE16BIT:
      break;  // no scan delivers these kinds
  }
  orb::PutU32LE(&info[0], 40);
  orb::PutI32LE(&info[4], image.width);
  orb::PutI32LE(&info[8], image.height);
  orb::PutU16LE(&info[12], 1);
  orb::PutU16LE(&info[14], bits);
  orb::PutI32LE(&info[24], orb::PixelsPerMetre(image.xDpi));
  orb::PutI32LE(&info[28], orb::PixelsPerMetre(image.yDpi));
  uint8_t* table = &info[kInfoHeaderBytes];
  for (size_t i = 0; i < entries; ++i) {
    table[4 * i] = static_cast<uint8_t>(image.palette[i].blue & 0xFF);
    table[4 * i + 1] = static_cast<uint8_t>(image.palette[i].green & 0xFF);
    table[4 * i + 2] = static_cast<uint8_t>(image.palette[i].red & 0xFF);
  }
  if (bits == 1) {
    // Photometric 0 (white is zero): entry 0 white; otherwise entry 0 black.
    const uint8_t first = image.photometric == PM_WHITE_IS_ZERO ? 255 : 0;
    std::memset(table, first, 3);
    std::memset(table + 4, 255 - first, 3);
  }
  return info;
}

// The output is flushed to the disk as it grows (see FlushBehind): the library writes it
// as it codes, so its size says how far it came.
void FlushWhatWasWritten(LineWriter* w) {
  if (!w->flushBehind) return;
  const int fd = w->outputHandle >= 0 ? w->outputHandle : w->image->file.fd();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= w->sizeReported) return;
  w->flushBehind->Wrote(st.st_size - w->sizeReported);
  w->sizeReported = st.st_size;
}

// Waits for the next band and takes it whole out of the band buffer (the two buffers swap
// under the lock), so that the producer may fill the band buffer again while the library
// codes the band taken. The band's lines, or 0 when none will come: released, stopped, or
// cancelled (an open-length output ends when it is released; a cut scan raises the cancel
// flag first).
int32_t TakeBand(LineWriter* w) {
  auto cancelled = [w] { return !w->openLength && CancelFlag.load() != 0; };
  if (cancelled()) return 0;
  // The band taken before is with the library: how far the file came is asked once a band.
  FlushWhatWasWritten(w);
  int32_t lines = 0;
  {
    std::unique_lock<std::mutex> lock(w->bandMutex);
    while (!w->bandFull) {
      if (w->released || w->stopRequested.load()) return 0;
      w->bandChanged.wait_for(lock, w->pollInterval);
      if (cancelled()) return 0;
    }
    w->bufferA.swap(w->bufferB);
    lines = w->linesPerBuffer;
    w->bandFull = false;
  }
  w->bandChanged.notify_all();
  return lines;
}

// A band's lines as the library takes them: in its header's layout, packed at 1 and 4 bits
// in every format (BMP included), `rowBytes` each. Lines stored as written go as they are;
// the others are made in `rows`.
const uint8_t* LibraryRows(const LineWriter& w, const uint8_t* band, int32_t lines, size_t rowBytes,
                           std::vector<uint8_t>& rows) {
  const ImageState& image = *w.image;
  const size_t slw = static_cast<size_t>(image.storedLineWidth);
  const bool bilevel = IsBilevelKind(image.kind);
  const bool nibbles = image.kind == IK_PALETTE16;
  if (!bilevel && !nibbles && slw == rowBytes) return band;
  rows.assign(static_cast<size_t>(lines) * rowBytes, 0);
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* src = band + static_cast<size_t>(y) * slw;
    uint8_t* dest = rows.data() + static_cast<size_t>(y) * rowBytes;
    if (bilevel)
      orb::PackNonZeroBits(src, std::min(slw, rowBytes * 8), dest);
    else if (nibbles)
      orb::PackNibbles(src, std::min(slw, rowBytes * 2), dest);
    else
      std::memcpy(dest, src, std::min(rowBytes, slw));
  }
  return rows.data();
}

// Hands the bands to the library's write started in the writer's context as they come, a
// band at a time, until the image's height or the last band. IM_OK when every line was
// written, IM_STOPPED when the bands stopped before, or the library's failure.
int WriteBands(LineWriter* w) {
  const int32_t height = w->image->height;
  const IM_BITMAPINFOHEADER& header = w->context.header;
  const size_t rowBytes = (static_cast<size_t>(std::max(header.biWidth, 0)) * header.biBitCount + 7) / 8;
  std::vector<uint8_t> rows;
  for (int32_t row = 0; row < height;) {
    const int32_t lines = std::min(TakeBand(w), height - row);
    if (lines <= 0) return IM_STOPPED;
    const uint8_t* band = LibraryRows(*w, w->bufferB.data(), lines, rowBytes, rows);
    if (int rc = IM_WriteRows(&w->context, band, lines, static_cast<int32_t>(rowBytes)); rc != IM_OK) return rc;
    row += lines;
  }
  return IM_OK;
}

int ScanHeaderCallback(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors, int* grey) {
  auto* w = static_cast<LineWriter*>(user);
  const ImageState& image = *w->image;
  const uint8_t* info = w->bitmapInfo.data();
  header->biSize = orb::GetU32LE(info);
  header->biWidth = orb::GetI32LE(info + 4);
  header->biHeight = orb::GetI32LE(info + 8);
  header->biPlanes = orb::GetU16LE(info + 12);
  header->biBitCount = orb::GetU16LE(info + 14);
  header->biCompression = 0;
  const uint64_t size = static_cast<uint64_t>(std::max(image.storedLineWidth, 0)) *
                        static_cast<uint64_t>(std::max(image.height, 0));
  header->biSizeImage =
      size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
  header->biXPelsPerMeter = orb::GetI32LE(info + 24);
  header->biYPelsPerMeter = orb::GetI32LE(info + 28);
  header->biClrUsed = 0;
  header->biClrImportant = 0;
  const bool isGrey = image.kind == IK_GREY || image.kind == IK_GREY_FROM_GREEN;
  if (grey) *grey = isGrey ? 1 : 0;
  if (colors && header->biBitCount < 24 && header->biBitCount > 0 && !isGrey) {
    const size_t entries = size_t{1} << header->biBitCount;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = info + kInfoHeaderBytes + 4 * i;
      colors[i] = IM_RGBQUAD{e[0], e[1], e[2], 0};
    }
  }
  return IM_OK;
}

void FinishWriter(LineWriter* w, int result) {
  {
    std::lock_guard<std::mutex> lock(w->bandMutex);
    w->libraryResult = result;
    w->writerFinished = true;
  }
  w->bandChanged.notify_all();
}

// The write of every format but uncompressed TIFF starts here, on the writer thread: a
// start the library refuses is the write's result, reported when the output closes.
int StartLibraryWrite(LineWriter* w) {
  IM_WRITECONTEXT& ctx = w->context;
  ctx = IM_WRITECONTEXT{};
  ctx.format = w->outputFormat | (w->openLength ? IM_OPEN_LENGTH : 0u);
  int grey = 0;
  ScanHeaderCallback(w, &ctx.header, ctx.colors, &grey);
  ctx.grey = grey != 0 ? 1u : 0u;
  const IM_WRITEOPTIONS options = w->writeOptions.View();
  return IM_WriteStartWith(w->outputHandle, &ctx, &options);
}

void LibraryWriterMain(LineWriter* w) {
  int result = StartLibraryWrite(w);
  if (result == IM_OK) {
    result = WriteBands(w);
    const int end = IM_WriteEnd(&w->context);
    // Lines that stopped coming leave the file as far as it came (an open-length file is
    // finished at them), unless finishing it failed.
    if (result == IM_OK)
      result = end;
    else if (result == IM_STOPPED && w->openLength && end != IM_OK && end != IM_STOPPED)
      result = end;
  }
  FinishWriter(w, result);
}

void TiffWriterMain(LineWriter* w) {
  // The output was started by OpenScanOutput.
  int result = w->outputStarted ? IM_OK : IM_ERR_PARAM;
  if (result == IM_OK) {
    result = WriteBands(w);
    int r = IM_WriteNext(&w->context, nullptr, IM_STOPPED);
    if (result == IM_OK && r != IM_OK) result = r;
    w->image->dataOffset = w->context.dataOffset != 0 ? w->context.dataOffset : 8;
    r = IM_WriteEnd(&w->context);
    if (result == IM_OK && r != IM_OK) result = r;
    w->outputStarted = false;
  }
  FinishWriter(w, result);
}

// The options of the output's write, from what its maker handed the writer.
LibraryWriteOptions ScanWriteOptions(const ImageState& image, uint32_t code, const orb::OutputQualities& q,
                                     const orb::TiffTexts& texts) {
  LibraryWriteOptions o;
  if (code & 1) {
    if (image.kind == IK_RGB) o.iccProfile = texts.iccProfile;
    if (code == OF_TIFF_JPEG) o.tiffJpegQuality = q.tiffJpeg;
    o.copyright = texts.copyright;
    o.artist = texts.artist;
  }
  if ((code == OF_JPEG || code == OF_PDF_JPEG) && (image.kind == IK_RGB || image.kind == IK_GREY)) {
    const bool colour = image.kind == IK_RGB;
    if (code == OF_JPEG) {
      o.jpegQuality = colour ? q.jpegColour : q.jpegGrey;
    } else {
      o.jpegQuality = colour ? q.pdfJpegColour : q.pdfJpegGrey;
    }
  } else if (code == OF_JPEG2000) {
    o.jp2Quality = q.jpeg2000Lossless ? 1000 : q.jpeg2000;
  }
  return o;
}

}  // namespace

namespace {

// How a writer still open ends when its owner goes without closing it.
void EndScanOutput(LineWriter* writer) {
  ReleaseScanOutput(writer);
  CloseScanOutput(writer);
}

}  // namespace

int OpenScanOutput(LineWriter* writer) {
  if (!writer || !writer->image || writer->scanOpen) return -1;
  LineWriter& w = *writer;
  ImageState& image = *w.image;
  if (image.storedLineWidth <= 0 || image.height <= 0) {
    w.lastError = "the image has no size";
    return -1;
  }
  const uint32_t code = image.outputFormat;
  w.bitmapInfo = BuildBitmapInfo(image);
  w.writeOptions = ScanWriteOptions(image, code, w.qualities, w.tiffTexts);
  w.writeOptions.threads = w.codingThreads;

  image.file.Close();
  w.outputHandle = -1;
  w.lineCount = 0;
  const size_t slw = static_cast<size_t>(image.storedLineWidth);
  const size_t s = static_cast<size_t>(orb::LinesPerBuffer(image, kBandBytes, slw)) * slw;
  try {
    w.bufferA = orb::PageBuffer(s);
    w.bufferB = orb::PageBuffer(s);
  } catch (const std::bad_alloc&) {
    w.bufferA = {};
    w.lastError = "out of memory";
    return -1;
  }
  w.bandCapacity = static_cast<int32_t>(s / slw);
  w.linesPerBuffer = 0;
  w.bandFull = false;
  w.released = false;
  w.writerFinished = false;
  w.libraryResult = IM_OK;
  w.stopRequested.store(false);

  const bool inPlace = w.ownFile >= 0;
  int fd = inPlace ? std::exchange(w.ownFile, -1) : orb::rw::CreateBeside(image.sourcePath, &w.tempPath);
  if (fd < 0) {
    w.lastError = "cannot create " + image.sourcePath + ": " + orb::rw::ErrnoText(errno);
    w.bufferA = {};
    w.bufferB = {};
    return -1;
  }
  w.outputFormat = code;
  w.scanOpen = true;
  w.endScanOutput = &EndScanOutput;
  // Flushed as it grows, so that the flush before it takes its name waits for the last of
  // it only; without a thread for that, the final flush does it all.
  w.sizeReported = 0;
  try {
    w.flushBehind = std::make_unique<orb::FlushBehind>(fd);
  } catch (const std::exception&) {
    w.flushBehind.reset();
  }
  if (code == OF_TIFF) {
    image.file.Adopt(fd);
    // Started here, on the caller's thread, so that a failed start is reported at once.
    if (StartImageOutput(&w) != IM_OK) {
      image.file.Close();
      if (!inPlace) ::unlink(w.tempPath.c_str());
      w.tempPath.clear();
      w.bufferA = {};
      w.bufferB = {};
      w.scanOpen = false;
      if (w.lastError.empty()) w.lastError = "the image output cannot start";
      return -1;
    }
    w.thread = orb::PooledThread([&w] { TiffWriterMain(&w); });
  } else {
    w.outputHandle = fd;
    w.thread = orb::PooledThread([&w] { LibraryWriterMain(&w); });
  }
  return 0;
}

int WriteScanLines(LineWriter* writer, const uint8_t* band, int64_t byteCount) {
  if (CancelFlag.load() != 0) return -1;
  if (!writer || !writer->scanOpen || !band) return -1;
  LineWriter& w = *writer;
  const size_t slw = static_cast<size_t>(w.image->storedLineWidth);
  int64_t lines = byteCount / static_cast<int64_t>(slw);
  const uint8_t* src = band;
  while (lines > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(lines, w.bandCapacity));
    {
      std::unique_lock<std::mutex> lock(w.bandMutex);
      while (w.bandFull && !w.released && !w.writerFinished) {
        if (w.bandChanged.wait_for(lock, w.pollInterval) == std::cv_status::timeout &&
            CancelFlag.load() != 0) {
          return -1;
        }
      }
      if (w.released || w.writerFinished) return -1;
    }
    // The band buffer is the producer's until it is marked full: filled without the lock,
    // so that the writer is never held up by the copy when it looks for the next band.
    std::memcpy(w.bufferA.data(), src, static_cast<size_t>(chunk) * slw);
    {
      std::lock_guard<std::mutex> lock(w.bandMutex);
      w.linesPerBuffer = chunk;
      w.bandFull = true;
    }
    w.bandChanged.notify_all();
    src += static_cast<size_t>(chunk) * slw;
    lines -= chunk;
  }
  return 0;
}

int ReleaseScanOutput(LineWriter* writer) {
  if (!writer) return 0;
  {
    std::lock_guard<std::mutex> lock(writer->bandMutex);
    writer->released = true;
  }
  writer->bandChanged.notify_all();
  return 0;
}

int CloseScanOutput(LineWriter* writer) {
  if (!writer || !writer->scanOpen) return -1;
  LineWriter& w = *writer;
  ImageState& image = *w.image;
  // A writer that still waits for lines would wait for ever: nothing more will come.
  ReleaseScanOutput(&w);
  if (w.thread.joinable()) w.thread.join();

  bool ok = (w.libraryResult == IM_OK || w.libraryResult == IM_STOPPED);
  if (w.flushBehind) {
    w.flushBehind->Stop();
    // A flush that failed took the disk's error: it is the write's.
    if (ok && w.flushBehind->Failed()) {
      ok = false;
      w.lastError = "cannot write " + image.sourcePath + ": the disk refused it";
    }
    w.flushBehind.reset();
  }
  // An open-length output stopped before its first line (the scan was cancelled, or nothing
  // came) holds no image: nothing replaces the target, and nothing failed.
  bool empty = false;
  if (ok && w.openLength && w.outputHandle >= 0) {
    struct stat st {};
    empty = ::fstat(w.outputHandle, &st) == 0 && st.st_size == 0;
  }
  auto closeFd = [&](int* fd) {
    if (*fd < 0) return;
    if (::close(*fd) != 0 && ok) {
      ok = false;
      w.lastError = "cannot write " + image.sourcePath + ": " + orb::rw::ErrnoText(errno);
    }
    *fd = -1;
  };
  int imageFd = image.file.Release();
  closeFd(&imageFd);
  closeFd(&w.outputHandle);
  if (w.tempPath.empty()) {
    // Written in place: the maker's file is the maker's to flush and name, or to remove.
  } else if (ok && empty) {
    ::unlink(w.tempPath.c_str());
  } else if (ok) {
    // CommitBeside flushes the file before it takes the target's name: a crash never leaves
    // a half-written file there, and a write the disk failed late is reported, not passed off.
    if (!orb::rw::CommitBeside(w.tempPath, image.sourcePath)) {
      ok = false;
      w.lastError = "cannot replace " + image.sourcePath + ": " + orb::rw::ErrnoText(errno);
    }
  } else {
    if (w.lastError.empty()) w.lastError = "the image could not be written: " + image.sourcePath;
    ::unlink(w.tempPath.c_str());
  }
  w.tempPath.clear();
  w.bufferA = {};
  w.bufferB = {};
  w.bitmapInfo.clear();
  w.scanOpen = false;
  return ok ? 0 : -1;
}
