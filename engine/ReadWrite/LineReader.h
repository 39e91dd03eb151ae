// Read streams: every image the program processes after opening is read line by line
// through a LineReader over one ImageState.
//
// A stream either reads the stored lines of an uncompressed file (the source TIFF itself,
// or the image's raw image file) in blocks of 256 KB, or, for an image only the imaging
// library can decode, runs the library on a decoder thread that hands the reader its lines
// a block at a time and at the same time fills a new raw image file, so that every later stream
// reads that file. Users always receive one byte per sample: black and white lines as 0
// or 255, 16-colour lines one palette index per byte.
//
// The same two library callbacks serve the probe of a file (fields only) and the
// document's opening on the GUI thread (AppStatus bit 0x20000000), where they fill the raw
// image file and feed the progressive display row by row.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ImageState.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/PooledThread.h"
#include "platform/imagemill/imagemill.h"

// Modes of OpenReadStream and ReadLines.
inline constexpr int kReadSequential = 0x10;  // line after line
inline constexpr int kReadByNumber = 0x110;   // any line by its number

// Results of OpenReadStream.
inline constexpr int kReadOpenOk = 1;
inline constexpr int kReadOpenNoRandomAccess = 0;  // decode form asked for kReadByNumber
inline constexpr int kReadOpenGrowingShort = 0;    // stored form: a scan did not deliver
inline constexpr int kReadOpenFailed = -1;
inline constexpr int kReadOpenNoRawFile = -2;

// The rows a stream delivers: `first` up to, not including, `end`; an `end` below zero
// means the image's last row. Only the stored form starts where it is asked to and waits
// for no more than these rows from a file a scan still writes; the decode form always
// delivers from the top of the image.
struct RowRange {
  int32_t first = 0;
  int32_t end = -1;
};
// Every row from `first` down.
inline RowRange RowsFrom(int32_t first) { return RowRange{first, -1}; }

// Size of the block buffer of a stored-form stream.
inline constexpr size_t kReadBlockBytes = 0x40000;

// Decoded lines (one byte a sample) travel from the decoder thread to the reader in
// blocks of about 1 MB, two buffers in turn: the threads meet once a block, not once a
// line, and the decoder fills one buffer while the reader empties the other.
struct DecodedBlocks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> buffer[2];
  int32_t lines[2] = {0, 0};       // lines of a buffer handed over
  bool ready[2] = {false, false};  // handed over and not yet emptied by the reader
  bool ended = false;              // the decoder hands over nothing more
  int32_t linesPerBlock = 1;
  size_t lineBytes = 0;
  // The decoder's side: the buffer it fills and its lines so far.
  int filling = 0;
  int32_t filled = 0;
  // The reader's side: the buffer it empties and the lines taken from it.
  int taking = 0;
  int32_t taken = 0;
};

struct LineReader {
  explicit LineReader(ImageState* image);
  // Closes a stream that is still open (stops and joins its decoder).
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  ImageState* image;
  // Set by the image-file probe before it reads a header; the header readers clear it for
  // kinds 8 and 9. (What a view shows of the image is the view's: no reader sets it.)
  int32_t regionFlag = 0;
  // Set by a caller that can place an image of unknown resolution (the join): an
  // uncompressed TIFF that names no resolution at all is still read by the program itself,
  // its resolutions 0. Without it such a file is left to the imaging library.
  bool resolutionOptional = false;

  // Stored form: the block buffer (at least 256 KB, and never less than one line), the
  // next unread byte in it and the end of its valid bytes.
  std::vector<uint8_t> block;
  size_t readPos = 0;
  size_t validEnd = 0;
  uint64_t filePos = 0;  // file offset of the byte after the block's valid bytes
  std::vector<uint8_t> packedLine;  // one stored packed line on its way to unpacking
  // A file that holds its lines bottom-up (the record's rowOrder) is read going up from
  // its end: the image line delivered next, and the stored lines in the block.
  int64_t nextLine = 0;
  int64_t blockFirst = 0;
  int64_t blockLines = 0;

  // Decode form: the hand-over of decoded lines between the decoder thread and the reader.
  std::unique_ptr<DecodedBlocks> blocks;
  std::vector<uint8_t> lineBuffer;        // GUI-thread opening: one decoded line, one byte per sample
  std::vector<uint8_t> decodeBlock;       // packed lines collected for the raw image file
  int32_t linesPerBlock = 0;
  int32_t bytesPerLine = 0;  // bytes of one stored line in the file
  int32_t linesCollected = 0;
  int sourceHandle = -1;  // the source file the imaging library decodes

  // The clock of the waits for a file that a running scan still writes.
  orb::Clock* clock;
  // Folder of the raw image file made by decoding; empty: orb::TempFilesFolder().
  std::string tempFolder;

  // What the stream is doing (all reset by CloseReadStream).
  int openMode = 0;
  bool storedOpen = false;
  bool decodeOpen = false;   // a decoder thread serves this stream
  bool guiDecode = false;    // the GUI-thread opening fills the raw image file
  bool bitsInverted = false; // the decoded 1-bit table puts white first
  uint64_t rawWritePos = 0;  // end of the raw image file's data so far
  int32_t rowsDecoded = 0;   // rows written into the raw image file
  orb::PooledThread decoder;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> decoderDone{false};
  std::atomic<int> decodeResult{IM_OK};
  std::atomic<bool> failed{false};  // a decode, read or raw-file write failed
  std::string lastError;            // why, for logs (set before `failed`)
};

// Opens `reader`'s image for reading `rows` (by default the whole image); see kRead* for
// modes and results. The view's region plays no part: a view passes the rows it shows.
int OpenReadStream(LineReader* reader, int mode, RowRange rows = {});
// One line of stored line width bytes into `dest`: the next one (kReadSequential) or line
// `lineNumber` counted from the top of the image (kReadByNumber; decode form: the next);
// a record whose rowOrder says bottom-up is read from the end of its file.
// 1 delivered; 0 on a read failure, a failed decode, or past the last decoded line.
int ReadLines(LineReader* reader, uint8_t* dest, int mode, int lineNumber);
// Up to `count` lines one after the other (kReadSequential), line i at dest + i x stride,
// exactly as that many ReadLines calls would deliver them. A stream of top-down lines
// stored as delivered, in a file no scan still writes, reads what its block does not hold
// straight into `dest` when `stride` is the stored line's size. The lines delivered: fewer
// than count only on a failure.
int32_t ReadLineRun(LineReader* reader, uint8_t* dest, int32_t count, size_t stride);
// Lines a stream's block holds, read from the file and not yet delivered.
int32_t HeldLines(const LineReader* reader);
// A stream that ReadLineRun reads straight (see there) whose block holds no whole line: the
// file of its lines, the offset of its next line and the whole lines the file holds from
// there (0 past its end). False for any other stream. PassLines takes `count` of those
// lines as read (the block's part of a line with them), for a caller that copied them from
// the file itself.
bool NextLinesInFile(const LineReader* reader, int* fd, uint64_t* offset, int64_t* lines);
void PassLines(LineReader* reader, int32_t count);
// Releases what the stream holds; a decoder still running is stopped and joined. An image
// of source form 1 turns into form 2 only when its raw image file was completed.
int CloseReadStream(LineReader* reader);

// The imaging library's callbacks of every read (user data: the LineReader).
int ReadHeaderCallback(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors, int* grey);
int ReadLinesCallback(void* user, uint8_t* line, int row, int bytes);
// Asked while a decoder works long without a row: a stream's stop or the cancel flag ends
// the read there; a GUI-thread opening pumps the window's messages first.
int ReadWaitCallback(void* user);
// After a GUI-thread opening whose decode ended before the last row (the file's data ran
// out): the rows that arrived go into the raw image file, which becomes the image's source
// (read past its end, the image is white). The rows the raw image file holds.
int32_t KeepDecodedRows(LineReader* reader);

namespace orb {

// Bytes of one stored line of `image` in its file (packed black and white and 16 colours).
int32_t StoredLineBytes(const ImageState& image);
// Lines of `lineBytes` a stream's buffer of at most `bufferBytes` holds for `image`: never
// less than one (a very wide line still fits), never more than the image's height (a small
// page takes what it needs, not a band's worth of memory to clear and give back).
int32_t LinesPerBuffer(const ImageState& image, size_t bufferBytes, size_t lineBytes);
// True when the image's black and white lines are stored packed 8 pixels a byte.
bool IsPackedBilevel(const ImageState& image);

// Folder of the temporary raw image files: the one set here, else the working folder of
// the settings.
std::string TempFilesFolder();
void SetTempFilesFolder(const std::string& folder);

}  // namespace orb
