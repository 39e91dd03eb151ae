/* libimagemill: reads and writes image files row by row.
 *
 * Formats: TIFF (uncompressed, PackBits, CCITT Group 3, Group 4, JPEG; BigTIFF past 4 GB),
 * JPEG, PNG, JPEG 2000, PDF holding one JPEG or one Group 4 image, and BMP.
 *
 * Rows always travel top row first, whatever the format stores. Pixel layout of a row, by
 * the header's bits per pixel:
 *   1  packed 8 pixels a byte, most significant bit first; a bit is an index into the
 *      two-entry colour table (with no table, 0 is black and 1 is white);
 *   4  two palette indices a byte, high nibble first;
 *   8  one palette index or, with the grey flag set, one grey value a byte;
 *   24 three bytes a pixel in the order red, green, blue (not the blue-first order of the
 *      Windows bitmap; only BMP files store blue first, and the library converts);
 *   32 four bytes a pixel as the file stores them (C, M, Y, K for separated images).
 * A file handle is an open POSIX file descriptor; the library never closes it.
 *
 * All calls are safe from several threads at once, each on its own file. A write's options
 * travel with it (IM_WriteByCallbackWith, IM_WriteStartWith); the calls without options
 * write every choice at its default. The library keeps no settings between writes.
 */
#ifndef IMAGEMILL_H
#define IMAGEMILL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IM_EXPORT __attribute__((visibility("default")))
#else
#define IM_EXPORT
#endif

/* Results. */
#define IM_OK 0
#define IM_ERR_PARAM (-1)       /* a bad argument (null context, bad handle, bad format code) */
#define IM_ERR_FORMAT (-2)      /* the file is of no format the library reads */
#define IM_ERR_IO (-3)          /* reading or writing the file failed */
#define IM_ERR_TOO_LARGE (-4)   /* the image exceeds the format's limits (JPEG: 65500 a side),
                                   or its decoding would exceed the memory a read may take
                                   (JPEG 2000: 512 MB; refused from the header, before the
                                   header callback) */
#define IM_ERR_CORRUPT (-5)     /* the file is damaged or truncated */
#define IM_ERR_MEMORY (-6)      /* not enough memory */
#define IM_STOPPED (-7)         /* a callback asked to stop */
#define IM_ERR_UNSUPPORTED (-8) /* a valid file or request of a kind the library does not handle */

/* Output format codes: the low 16 bits name the container, the high 16 bits its
 * compression, so that a code is a container plus a compression (IM_TIFF | IM_COMPRESS_G4).
 * A code the library does not write returns IM_ERR_PARAM; an image of a kind the format does
 * not take (bits per pixel, grey flag) returns IM_ERR_UNSUPPORTED, before anything is
 * written. What each writes:
 *   IM_TIFF          uncompressed        1, 4, 8 (grey or palette), 24, 32 bits
 *   IM_TIFF_PACKBITS PackBits            1, 4, 8 (grey or palette), 24, 32 bits
 *   IM_TIFF_G3       CCITT Group 3 (2-D) 1 bit only
 *   IM_TIFF_G4       CCITT Group 4       1 bit only
 *   IM_TIFF_JPEG     JPEG strips         24 bits, or 8-bit grey
 *   IM_JPEG          JPEG (IM_JPEG | IM_COMPRESS_JPEG the same)  24 bits, or 8-bit grey
 *   IM_PNG           PNG                 1, 4, 8 (grey or palette), 24 bits
 *   IM_PDF_G4        PDF, one Group 4 image   1 bit only     (needs the PDF module)
 *   IM_PDF_JPEG      PDF, one JPEG image      24 bits, or 8-bit grey (needs the PDF module)
 *   IM_JPEG2000      JPEG 2000 (JP2)     24 bits, or 8-bit grey
 *   IM_BMP           Windows bitmap      1, 4, 8, 24 bits
 * IM_DetectFormat answers with the container alone. */
#define IM_TIFF 1u
#define IM_JPEG 2u
#define IM_PNG 3u
#define IM_PDF 4u
#define IM_JPEG2000 5u
#define IM_BMP 6u
#define IM_COMPRESS_NONE 0x00000u
#define IM_COMPRESS_PACKBITS 0x10000u
#define IM_COMPRESS_G3 0x20000u
#define IM_COMPRESS_G4 0x30000u
#define IM_COMPRESS_JPEG 0x40000u
#define IM_TIFF_PACKBITS (IM_TIFF | IM_COMPRESS_PACKBITS)
#define IM_TIFF_G3 (IM_TIFF | IM_COMPRESS_G3)
#define IM_TIFF_G4 (IM_TIFF | IM_COMPRESS_G4)
#define IM_TIFF_JPEG (IM_TIFF | IM_COMPRESS_JPEG)
#define IM_PDF_G4 (IM_PDF | IM_COMPRESS_G4)
#define IM_PDF_JPEG (IM_PDF | IM_COMPRESS_JPEG)

/* Image description, with the fields of the Windows bitmap information header.
 * biHeight is positive; rows still travel top first. biSizeImage may be 0. */
typedef struct IM_BITMAPINFOHEADER {
  uint32_t biSize; /* 40 */
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes; /* 1 */
  uint16_t biBitCount; /* 1, 4, 8, 24 or 32 */
  uint32_t biCompression; /* 0 */
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} IM_BITMAPINFOHEADER;

/* A colour table entry, blue first as in the Windows bitmap. */
typedef struct IM_RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
} IM_RGBQUAD;

/* Write context of IM_WriteStart/IM_WriteNext/IM_WriteEnd. The caller clears it and fills
 * format (always 1 here: an uncompressed TIFF whose pixel data start right after its
 * 8-byte header; past 4 GB a BigTIFF, whose data start after its 16-byte header), header
 * (width, height, bits per pixel, pixels per metre), colors and grey. The rest is the
 * library's. */
typedef struct IM_WRITECONTEXT {
  uint32_t format;               /* bytes 0-3 */
  IM_BITMAPINFOHEADER header;    /* bytes 4-43 */
  IM_RGBQUAD colors[256];        /* bytes 44-1067 */
  uint32_t grey;                 /* bytes 1068-1071: 1 for a grey 8-bit image */
  void* state;                   /* the library's, from IM_WriteStart to IM_WriteEnd */
  uint32_t dataOffset;           /* set by IM_WriteStart: where the pixel data start */
  uint32_t reserved;
} IM_WRITECONTEXT;

#ifdef __cplusplus
static_assert(sizeof(IM_BITMAPINFOHEADER) == 40, "bitmap information header layout");
static_assert(sizeof(IM_RGBQUAD) == 4, "colour table entry layout");
static_assert(offsetof(IM_WRITECONTEXT, header) == 4 && offsetof(IM_WRITECONTEXT, colors) == 44 &&
                  offsetof(IM_WRITECONTEXT, grey) == 1068,
              "write context layout");
#endif

/* Options of one write. A zero field (or NULL text) takes the default: quality 75 for JPEG
 * and for JPEG inside TIFF, lossless JPEG 2000, no profile, copyright or artist. */
typedef struct IM_WRITEOPTIONS {
  int jpegQuality;        /* 1..100, JPEG and JPEG in PDF */
  int jp2Quality;         /* 1..1000; 1000 is lossless */
  int tiffJpegQuality;    /* 1..100, JPEG inside TIFF */
  const char* iccProfile; /* ICC profile file, embedded in RGB TIFF images only; read when
                             the write begins: a file that cannot be read fails the write
                             with IM_ERR_IO, one of no profile's size (129 bytes to 16 MB)
                             with IM_ERR_PARAM, before anything is written */
  const char* copyright;  /* TIFF only */
  const char* artist;     /* TIFF only */
  int threads;            /* most threads the coding takes; 0: one per processor. A TIFF
                             write limited so codes PackBits on the writing thread and keeps
                             up to about 40 MB of JPEG strips in flight */
} IM_WRITEOPTIONS;

/* Header callback.
 * Reading: called once with the decoded image's description, its colour table (2, 16 or
 * 256 entries for 1, 4 and 8 bits; grey images also get the grey ramp) and a flag that
 * is non-zero for a grey 8-bit image. Return 0 to go on, a negative code to stop (the
 * read then returns that code).
 * Writing: called once to fill the description, the colour table (room for 256 entries)
 * and the grey flag. Return 0 to go on, IM_STOPPED to stop. */
typedef int (*IM_HEADERCALLBACK)(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors,
                                 int* grey);

/* Lines callback, once per row, top row first.
 * Reading: `line` holds the decoded row, `bytes` its length.
 * Writing: fill `line` with `bytes` bytes.
 * Return 0 to go on, IM_STOPPED to stop. */
typedef int (*IM_LINESCALLBACK)(void* user, uint8_t* line, int row, int bytes);

/* Waiting callback of a read, on the reading thread: called about every 50 ms while the
 * decoder works a long way without handing over a row (each band of rows of a large
 * one-tile JPEG 2000 file takes seconds). Return 0 to go on, IM_STOPPED to stop: the read
 * then returns IM_STOPPED at once, and the decoder's unfinished band is left to end by
 * itself beside, its result thrown away (a later read waits for it, so that two never hold
 * their memory at once). */
typedef int (*IM_WAITCALLBACK)(void* user);

/* Prepares the library; 0 when ready. Calling it again is harmless. */
IM_EXPORT int IM_Init(void);

/* Decodes the whole file open on `fd` (from its start): the header callback once, then the
 * lines callback once per row. Returns IM_OK when every row was delivered, IM_STOPPED when
 * the lines callback stopped it, the header callback's code when that stopped it, else a
 * negative IM_ERR_* code. */
IM_EXPORT int IM_ReadByCallback(int fd, IM_LINESCALLBACK lines, IM_HEADERCALLBACK header,
                                void* user);
/* As IM_ReadByCallback, with a waiting callback (may be null) asked while no row comes. */
IM_EXPORT int IM_ReadByCallbackWaiting(int fd, IM_LINESCALLBACK lines, IM_HEADERCALLBACK header,
                                       IM_WAITCALLBACK wait, void* user);

/* The format of the file open on `fd`, by its content (its name plays no part): the
 * container of an output format code (IM_TIFF, IM_JPEG, IM_PNG, IM_PDF, IM_JPEG2000, IM_BMP),
 * or 0 when it is none of those. Reads only the file's first kilobyte. */
IM_EXPORT int IM_DetectFormat(int fd);

/* Writes one image in `format` (an output format code, above) to the empty file open on `fd`,
 * pulling the description from the header callback and the rows from the lines callback.
 * Returns IM_OK, IM_STOPPED when a callback stopped it (the file holds what was written),
 * or a negative IM_ERR_* code. */
IM_EXPORT int IM_WriteByCallback(int fd, uint32_t format, IM_LINESCALLBACK lines,
                                 IM_HEADERCALLBACK header, void* user);
/* The same with the write's own options (NULL, or a zero field: the default). A value out
 * of its range returns IM_ERR_PARAM before anything is written. */
IM_EXPORT int IM_WriteByCallbackWith(int fd, uint32_t format, IM_LINESCALLBACK lines,
                                     IM_HEADERCALLBACK header, void* user,
                                     const IM_WRITEOPTIONS* options);

/* Added to the format code of IM_WriteByCallback: the image's length is open. The header's
 * height is then the most rows the image may have, and when the lines callback stops, the
 * file is finished as a complete image of the rows written so far, in any format (the call
 * still returns IM_STOPPED; with no row written the file stays empty). The rows wait in a
 * temporary file (in TMPDIR) until their number is known. */
#define IM_OPEN_LENGTH 0x80000000u

/* Push interface for an uncompressed TIFF: IM_WriteStart, then IM_WriteNext(ctx, row, 0)
 * once per row from the top, IM_WriteNext(ctx, NULL, IM_STOPPED) to end the data, and
 * IM_WriteEnd. A row holds the packed bytes of its bits per pixel. IM_WriteEnd always
 * releases the context; an image ended early keeps the rows written. The context's format
 * may name any format the library writes, IM_OPEN_LENGTH added as for IM_WriteByCallback:
 * the file is then finished at the rows pushed when IM_WriteEnd comes (IM_STOPPED when they
 * are fewer than the header's height). */
IM_EXPORT int IM_WriteStart(int fd, IM_WRITECONTEXT* ctx);
/* IM_WriteStart with the write's own options (NULL: every default). */
IM_EXPORT int IM_WriteStartWith(int fd, IM_WRITECONTEXT* ctx, const IM_WRITEOPTIONS* options);
IM_EXPORT int IM_WriteNext(IM_WRITECONTEXT* ctx, const uint8_t* line, int flag);
/* The next `count` rows at once, each `rowBytes` (the packed row) after the one before: as
 * many IM_WriteNext calls, without the library copying every row on its own. */
IM_EXPORT int IM_WriteRows(IM_WRITECONTEXT* ctx, const uint8_t* rows, int32_t count, int32_t rowBytes);
/* The next `count` rows, `rowBytes` each, stored one after the other in the file `fd` from
 * `offset` (the rows of an uncompressed image): as IM_WriteRows of those bytes, and an
 * uncompressed TIFF takes them from file to file inside the kernel where it can. A source
 * that ends before them fails (IM_ERR_IO). */
IM_EXPORT int IM_WriteRowsFrom(IM_WRITECONTEXT* ctx, int fd, uint64_t offset, int32_t count, int32_t rowBytes);
IM_EXPORT int IM_WriteEnd(IM_WRITECONTEXT* ctx);

#ifdef __cplusplus
}
#endif

#endif /* IMAGEMILL_H */
