// The PDF codec is a module of its own, opened on the first PDF: a process that never reads
// or writes one does not load it (nor the PDF library under it), and one that cannot find
// or use it refuses PDF files with a message, leaving every other format working.
//
// Each case runs in a fresh process (a death test in the threadsafe style re-runs the test
// binary): whether the module is loaded is a property of the whole process, and the loader
// remembers its first answer for the rest of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/imagemill/MillTestUtil.h"

namespace {

using namespace milltest;

constexpr uint32_t kPdfJpeg = 0x40004;
constexpr uint32_t kPdfG4 = 0x30004;
constexpr uint32_t kTiffPackBits = 0x10001;

// Whether a shared object whose file name holds `part` is mapped in this process.
bool Loaded(const char* part) {
  struct Find {
    const char* part;
    bool found;
  } find{part, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, f->part)) f->found = true;
        return 0;
      },
      &find);
  return find.found;
}

std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&IM_Init), &info) == 0 || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  return self.substr(0, self.rfind('/') + 1);
}

off_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Odd widths, colour and bilevel: both PDF writers.
void WriteTiffAndPdfs(const TempDir& dir, int* tiff, int* jpeg, int* g4) {
  *tiff = WriteImage(dir.File("a.tif"), kTiffPackBits, MakeImage(Kind::Rgb, 37, 5));
  *jpeg = WriteImage(dir.File("a.pdf"), kPdfJpeg, MakeImage(Kind::Rgb, 37, 5));
  *g4 = WriteImage(dir.File("b.pdf"), kPdfG4, MakeImage(Kind::Bw, 37, 5));
}

// The children's bodies: each ends the process, 0 when all went as it should, else the
// number of the step that did not.
[[noreturn]] void FirstPdfOpensIt() {
  TempDir dir;
  IM_Init();
  if (Loaded("libimagemill_pdf") || Loaded("libqpdf")) _exit(1);
  // Every other format leaves it alone.
  ReadCtx back;
  if (WriteImage(dir.File("a.tif"), kTiffPackBits, MakeImage(Kind::Pal16, 37, 5)) != IM_OK) _exit(2);
  if (ReadImage(dir.File("a.tif"), &back) != IM_OK) _exit(3);
  if (Loaded("libimagemill_pdf") || Loaded("libqpdf")) _exit(4);
  if (WriteImage(dir.File("a.pdf"), kPdfG4, MakeImage(Kind::Bw, 37, 5)) != IM_OK) _exit(5);
  if (!Loaded("libimagemill_pdf") || !Loaded("libqpdf")) _exit(6);
  // And the PDF reads back through it.
  ReadCtx pdf;
  if (ReadImage(dir.File("a.pdf"), &pdf) != IM_OK || pdf.im.rows.size() != 5 || pdf.im.h.biWidth != 37) _exit(7);
  _exit(0);
}

[[noreturn]] void PdfRefused(const TempDir& dir, const std::string& module) {
  ::setenv("IMAGEMILL_PDF_MODULE", module.c_str(), 1);
  int tiff = 0, jpeg = 0, g4 = 0;
  WriteTiffAndPdfs(dir, &tiff, &jpeg, &g4);
  if (tiff != IM_OK) _exit(1);
  if (jpeg != IM_ERR_UNSUPPORTED || g4 != IM_ERR_UNSUPPORTED) _exit(2);
  // Refused before a byte was written.
  if (FileSize(dir.File("a.pdf")) != 0 || FileSize(dir.File("b.pdf")) != 0) _exit(3);
  ReadCtx back;
  if (ReadImage(dir.File("there.pdf"), &back) != IM_ERR_UNSUPPORTED || back.headerCalls != 0) _exit(4);
  ReadCtx tiffBack;
  if (ReadImage(dir.File("a.tif"), &tiffBack) != IM_OK || tiffBack.im.rows.size() != 5) _exit(5);
  _exit(0);
}

[[noreturn]] void ManyThreadsWritePdf() {
  TempDir dir;
  const Image im = MakeImage(Kind::Grey, 37, 5);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&dir, &im, &failed, i] {
      if (WriteImage(dir.File("p" + std::to_string(i) + ".pdf"), kPdfJpeg, im) != IM_OK) ++failed;
    });
  for (auto& t : threads) t.join();
  _exit(failed.load() == 0 && Loaded("libimagemill_pdf") ? 0 : 1);
}

class PdfModule : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PdfModule, IsOpenedOnTheFirstPdfAndNotBefore) {
  EXPECT_EXIT(FirstPdfOpensIt(), ::testing::ExitedWithCode(0), "");
}

// The death test re-runs this body in the child up to the case it runs, so nothing here may
// open the module before the child names another: the PDF to read is tiff2pdf's.
TEST_F(PdfModule, WithoutTheModulePdfIsRefusedWithAMessageAndOtherFormatsWork) {
  TempDir dir;
  ASSERT_EQ(WriteImage(dir.File("src.tif"), kTiffPackBits, MakeImage(Kind::Rgb, 37, 5)), IM_OK);
  const std::string said = orbtest::Shell("tiff2pdf -o '" + dir.File("there.pdf") + "' '" + dir.File("src.tif") + "' 2>&1");
  ASSERT_GT(FileSize(dir.File("there.pdf")), 0) << said;
  const struct {
    const char* name;
    std::string module;  // IMAGEMILL_PDF_MODULE
    const char* message;
  } cases[] = {
      {"no such file", dir.File("libimagemill_pdf.so"), "PDF files cannot be read or written: .*libimagemill_pdf.so"},
      {"not the module", LibraryFolder() + "libimagemill.so", "libimagemill.so is not the PDF module of this library"},
      {"not a library", dir.File("there.pdf"), "PDF files cannot be read or written: .*there.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(PdfRefused(dir, c.module), ::testing::ExitedWithCode(0), c.message);
  }
}

// Opened once for the process, by whichever thread comes first; the others wait for it.
TEST_F(PdfModule, ManyThreadsAtOnceAllWriteThroughIt) {
  EXPECT_EXIT(ManyThreadsWritePdf(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
