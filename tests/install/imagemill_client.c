/* A client of the installed imaging library, in C: it includes imagemill.h alone and links
 * libimagemill alone. It writes a grey TIFF of odd width and height, its rows from a
 * callback, then reads the file back and checks every pixel; the same image into a PDF
 * (its JPEG codec is the library's module, found in its module folder), detected as one.
 * The format codes are the header's, each answering for the grey image as the header's
 * table says; a profile that is not there fails the write and leaves the file empty. The
 * files stay for outside readers (tiffinfo, pdfimages).
 *   imagemill_client FILE.tif FILE.pdf */
#include <fcntl.h>
#include <imagemill.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kWidth = 101, kHeight = 37 };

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

static int Detect(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const int format = IM_DetectFormat(fd);
  close(fd);
  return format;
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

static int WriteWith(const char* path, uint32_t format, const IM_WRITEOPTIONS* options) {
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return IM_ERR_IO;
  const int r = IM_WriteByCallbackWith(fd, format, Fill, Describe, NULL, options);
  close(fd);
  return r;
}

static int Write(const char* path, uint32_t format) { return WriteWith(path, format, NULL); }

static long FileSize(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const long size = (long)lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

/* The 8-bit grey image in every code of the header: what the table says each takes. */
static int FormatCodes(const char* folder) {
  static const struct {
    const char* name;
    uint32_t format;
    int want;
  } cases[] = {
      {"IM_TIFF", IM_TIFF, IM_OK},
      {"IM_TIFF_PACKBITS", IM_TIFF_PACKBITS, IM_OK},
      {"IM_TIFF_G3", IM_TIFF_G3, IM_ERR_UNSUPPORTED},
      {"IM_TIFF_G4", IM_TIFF_G4, IM_ERR_UNSUPPORTED},
      {"IM_TIFF_JPEG", IM_TIFF_JPEG, IM_OK},
      {"IM_JPEG", IM_JPEG, IM_OK},
      {"IM_JPEG | IM_COMPRESS_JPEG", IM_JPEG | IM_COMPRESS_JPEG, IM_OK},
      {"IM_PNG", IM_PNG, IM_OK},
      {"IM_PDF_G4", IM_PDF_G4, IM_ERR_UNSUPPORTED},
      {"IM_PDF_JPEG", IM_PDF_JPEG, IM_OK},
      {"IM_JPEG2000", IM_JPEG2000, IM_OK},
      {"IM_BMP", IM_BMP, IM_OK},
      {"IM_PNG | IM_COMPRESS_G4", IM_PNG | IM_COMPRESS_G4, IM_ERR_PARAM},
  };
  int wrong = 0;
  char path[4200];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    snprintf(path, sizeof path, "%s/code%zu", folder, i);
    const int r = Write(path, cases[i].format);
    if (r != cases[i].want) {
      printf("%s: %d, not %d\n", cases[i].name, r, cases[i].want);
      ++wrong;
    } else if (r == IM_OK && Detect(path) != (int)(cases[i].format & 0xFFFF)) {
      printf("%s: detected as %d\n", cases[i].name, Detect(path));
      ++wrong;
    }
  }
  return wrong;
}


int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: imagemill_client FILE.tif FILE.pdf\n");
    return 2;
  }
  if (IM_Init() != IM_OK) return 1;
  char folder[4096];
  snprintf(folder, sizeof folder, "%s", argv[1]);
  char* slash = strrchr(folder, '/');
  if (slash) *slash = 0; else snprintf(folder, sizeof folder, ".");
  const int codesWrong = FormatCodes(folder);
  IM_WRITEOPTIONS missingProfile;
  memset(&missingProfile, 0, sizeof missingProfile);
  missingProfile.iccProfile = "/nonexistent.icc";
  char profiled[4200];
  snprintf(profiled, sizeof profiled, "%s/profiled.tif", folder);
  const int noProfile = WriteWith(profiled, IM_TIFF, &missingProfile);
  printf("format codes wrong: %d; a missing profile: %d, file size %ld\n", codesWrong, noProfile, FileSize(profiled));
  if (codesWrong != 0 || noProfile != IM_ERR_IO || FileSize(profiled) != 0) return 1;
  int r = Write(argv[1], IM_TIFF);
  if (r != IM_OK) {
    printf("TIFF write failed: %d\n", r);
    return 1;
  }
  struct Check check = {0, 0, 0};
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  r = IM_ReadByCallback(fd, Compare, Header, &check);
  close(fd);
  const int pdf = Write(argv[2], IM_PDF_JPEG);
  printf("TIFF: format %d, read %d, rows %d, wrong pixels %d; PDF: write %d, format %d\n", Detect(argv[1]), r,
         check.rows, check.wrong, pdf, Detect(argv[2]));
  return Detect(argv[1]) == IM_TIFF && r == IM_OK && check.headerOk && check.rows == kHeight && check.wrong == 0 &&
                 pdf == IM_OK && Detect(argv[2]) == IM_PDF
             ? 0
             : 1;
}
