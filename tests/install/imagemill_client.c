/* A client of the installed imaging library, in C: it includes imagemill.h alone and links
 * libimagemill alone. It writes a grey TIFF of odd width and height, its rows from a
 * callback, then reads the file back and checks every pixel; the same image into a PDF
 * (its JPEG codec is the library's module, found beside it), detected as one. The files stay
 * for outside readers (tiffinfo, pdfimages).
 *   imagemill_client FILE.tif FILE.pdf */
#include <fcntl.h>
#include <imagemill.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kWidth = 101, kHeight = 37, kTiff = 1, kPdf = 4, kPdfJpeg = 0x40004 };

static uint8_t Pixel(int x, int y) { return (uint8_t)((x * 7 + y * 13) & 0xFF); }

static int Describe(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors, int* grey) {
  (void)user;
  (void)colors;
  memset(header, 0, sizeof *header);
  header->biSize = 40;
  header->biWidth = kWidth;
  header->biHeight = kHeight;
  header->biPlanes = 1;
  header->biBitCount = 8;
  header->biXPelsPerMeter = header->biYPelsPerMeter = 11811; /* 300 dpi */
  *grey = 1;
  return 0;
}

static int Fill(void* user, uint8_t* line, int row, int bytes) {
  (void)user;
  for (int x = 0; x < kWidth && x < bytes; ++x) line[x] = Pixel(x, row);
  return 0;
}

struct Check {
  int rows;
  int wrong;
  int headerOk;
};

static int Header(void* user, IM_BITMAPINFOHEADER* header, IM_RGBQUAD* colors, int* grey) {
  (void)colors;
  struct Check* c = user;
  c->headerOk = header->biWidth == kWidth && header->biHeight == kHeight && header->biBitCount == 8 && *grey;
  return 0;
}

static int Compare(void* user, uint8_t* line, int row, int bytes) {
  struct Check* c = user;
  for (int x = 0; x < kWidth; ++x)
    if (x >= bytes || line[x] != Pixel(x, row)) ++c->wrong;
  ++c->rows;
  return 0;
}

static int Write(const char* path, uint32_t format) {
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return IM_ERR_IO;
  const int r = IM_WriteByCallback(fd, format, Fill, Describe, NULL);
  close(fd);
  return r;
}

static int Detect(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const int format = IM_DetectFormat(fd);
  close(fd);
  return format;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: imagemill_client FILE.tif FILE.pdf\n");
    return 2;
  }
  if (IM_Init() != IM_OK) return 1;
  int r = Write(argv[1], kTiff);
  if (r != IM_OK) {
    printf("TIFF write failed: %d\n", r);
    return 1;
  }
  struct Check check = {0, 0, 0};
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  r = IM_ReadByCallback(fd, Compare, Header, &check);
  close(fd);
  const int pdf = Write(argv[2], kPdfJpeg);
  printf("TIFF: format %d, read %d, rows %d, wrong pixels %d; PDF: write %d, format %d\n", Detect(argv[1]), r,
         check.rows, check.wrong, pdf, Detect(argv[2]));
  return Detect(argv[1]) == kTiff && r == IM_OK && check.headerOk && check.rows == kHeight && check.wrong == 0 &&
                 pdf == IM_OK && Detect(argv[2]) == kPdf
             ? 0
             : 1;
}
