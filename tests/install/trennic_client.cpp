// A client of the installed scanner library: it includes trennic.h alone and links
// libtrennic alone. With ORB_SIM_SCANNER set the library attaches its simulated scanner by
// itself; the client identifies the scanner and scans a short grey window from it.
//   trennic_client              expects a scanner: prints its product and the lines read
//   trennic_client --none       expects no scanner, and that error recorded
//   trennic_client --lifecycle  a scan left running by a destroyed object, then a new scan;
//                               a second SCAN and windows beyond the model refused
//   trennic_client --errors     each failing call and the last error it leaves, as a table
//   trennic_client --part-lines a part line asked for in each scaled read mode
// Every mode prints what it saw and ends with 0 only when it saw what the header promises.
#include <trennic.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One inch square of 8-bit grey at 200 dpi, an inch into the sheet.
WindowDescriptorType GreyWindow() {
  WindowDescriptorType window{};
  window.XResolution = window.YResolution = 200;
  window.UpperLeftX = window.UpperLeftY = 200;
  window.Width = window.Length = 192;
  window.Threshold = 128;
  window.ImageComposition = 2;
  window.BitsPerPixel = 8;
  window.Flags = 131;
  return window;
}

bool OpenScanner(CTrennic& scanner) {
  DeviceInfoType info{};
  if (scanner.Open(info)) return true;
  std::printf("no scanner (error %d)\n", static_cast<int>(scanner.GetLastTrennicError()));
  return false;
}

// Reads until the scan ends; the bytes read, or -1 on a failed read.
long ReadAll(CTrennic& scanner, int lineBytes) {
  std::vector<unsigned char> block(static_cast<size_t>(lineBytes) * 16);
  long bytes = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    DataTransferType read{static_cast<int32_t>(block.size()), block.data(), 0};
    const ReadCompleteType r = scanner.ReadData(&read);
    bytes += read.ReturnedBytes;
    if (r == READ_END_OF_MEDIUM) return bytes;
    if (r != READ_COMPLETE) {
      std::printf("the read failed (%d)\n", static_cast<int>(r));
      return -1;
    }
  }
  return -1;
}

int ExpectNone() {
  CTrennic scanner;
  DeviceInfoType info{};
  if (scanner.Open(info)) {
    std::printf("a scanner was found: %.16s\n", info.ProductId);
    return 1;
  }
  const ErrorTrennicType error = scanner.GetLastTrennicError();
  std::printf("no scanner, error %d\n", static_cast<int>(error));
  return error == TRENNIC_NO_SCANNER ? 0 : 1;
}

int IdentifyAndScan() {
  CTrennic scanner;
  DeviceInfoType info{};
  if (!scanner.Open(info)) {
    std::printf("no scanner (error %d)\n", static_cast<int>(scanner.GetLastTrennicError()));
    return 1;
  }
  std::string product(info.ProductId, strnlen(info.ProductId, sizeof info.ProductId));
  product.erase(product.find_last_not_of(' ') + 1);  // the inquiry pads it with blanks
  std::printf("product %s, %d dpi\n", product.c_str(), scanner.ScannerInfoOpticalResolution());
  if (!scanner.SetWindow(GreyWindow(), 0, false) || !scanner.StartScan()) {
    std::printf("the scan did not start (error %d)\n", static_cast<int>(scanner.GetLastTrennicError()));
    return 1;
  }
  const long bytes = ReadAll(scanner, 192);
  std::printf("lines %ld\n", bytes / 192);
  return bytes == 192L * 192 ? 0 : 1;
}

// A scan whose object is destroyed after its first lines: the next object gets its window,
// and reads its own scan, not the rest of the old one.
int Lifecycle() {
  int wrong = 0;
  auto check = [&](bool ok, const char* what) {
    std::printf("%s: %s\n", what, ok ? "ok" : "WRONG");
    wrong += ok ? 0 : 1;
  };
  {
    auto* first = new CTrennic;
    if (!OpenScanner(*first)) return 1;
    WindowDescriptorType tall = GreyWindow();
    tall.Length = 2000;
    check(first->SetWindow(tall, 0, false) && first->StartScan(), "first scan started");
    std::vector<unsigned char> block(192 * 8);
    DataTransferType read{static_cast<int32_t>(block.size()), block.data(), 0};
    check(first->ReadData(&read) == READ_COMPLETE && read.ReturnedBytes == 192 * 8, "first lines read");
    // The same scanner refuses a second SCAN while the first runs.
    check(!first->StartScan() && first->GetLastTrennicError() == TRENNIC_SCSI_ERROR &&
              first->GetLastTrennicScsiError() == 0x2C00,
          "a second SCAN is refused (sense 2C/00)");
    delete first;  // mid-scan
  }
  CTrennic second;
  if (!OpenScanner(second)) return 1;
  check(second.SetWindow(GreyWindow(), 0, false), "a new object's window is accepted");
  check(second.StartScan(), "a new object's scan starts");
  const long bytes = ReadAll(second, 192);
  std::printf("second scan: %ld bytes\n", bytes);
  check(bytes == 192L * 192, "the new scan delivers its own window");
  // Windows beyond what the model scans (54 inches across at 400 dpi).
  struct Case {
    const char* name;
    WindowDescriptorType window;
  } cases[] = {{"a 1,000,000-pixel width", GreyWindow()},
               {"image composition 9", GreyWindow()},
               {"an X offset past the 54-inch width", GreyWindow()}};
  cases[0].window.Width = 1000000;
  cases[1].window.ImageComposition = 9;
  cases[2].window.UpperLeftX = 55 * 200;
  for (const auto& c : cases) {
    const bool refused = !second.SetWindow(c.window, 0, false);
    std::printf("%s: %s, error %d, sense %04X\n", c.name, refused ? "refused" : "ACCEPTED",
                static_cast<int>(second.GetLastTrennicError()), second.GetLastTrennicScsiError());
    wrong += refused && second.GetLastTrennicError() == TRENNIC_SCSI_ERROR &&
                     second.GetLastTrennicScsiError() == 0x2600
                 ? 0
                 : 1;
  }
  return wrong == 0 ? 0 : 1;
}

// Each failing call, and the last error it must leave.
int Errors() {
  CTrennic closed;
  std::vector<unsigned char> buffer(4096);
  DataTransferType read{192, buffer.data(), 0};
  struct Row {
    const char* call;
    bool failed;
    ErrorTrennicType error;
    ErrorTrennicType want;
  };
  std::vector<Row> rows;
  auto add = [&](const char* call, bool failed, CTrennic& scanner, ErrorTrennicType want) {
    rows.push_back({call, failed, scanner.GetLastTrennicError(), want});
  };
  add("SetWindow before Open", !closed.SetWindow(GreyWindow(), 0, false), closed, TRENNIC_NO_SCANNER);
  add("StartScan before Open", !closed.StartScan(), closed, TRENNIC_NO_SCANNER);
  add("ReadData before Open", closed.ReadData(&read) == READ_FAILED, closed, TRENNIC_NO_SCANNER);
  CTrennic scanner;
  if (!OpenScanner(scanner)) return 1;
  const struct {
    const char* call;
    void (*change)(WindowDescriptorType&);
  } windows[] = {
      {"SetWindow, X resolution 0", [](WindowDescriptorType& w) { w.XResolution = 0; }},
      {"SetWindow, both resolutions 0", [](WindowDescriptorType& w) { w.XResolution = w.YResolution = 0; }},
      {"SetWindow, width 0", [](WindowDescriptorType& w) { w.Width = 0; }},
      {"SetWindow, width -5", [](WindowDescriptorType& w) { w.Width = -5; }},
      {"SetWindow, length 0", [](WindowDescriptorType& w) { w.Length = 0; }},
      {"SetWindow, length -1", [](WindowDescriptorType& w) { w.Length = -1; }},
      {"SetWindow, 1 bit at 1000 dpi with option 1",
       [](WindowDescriptorType& w) {
         w.XResolution = w.YResolution = 1000;
         w.BitsPerPixel = 1;
         w.ImageComposition = 0;
         w.Option = 1;
       }},
  };
  for (const auto& w : windows) {
    WindowDescriptorType window = GreyWindow();
    w.change(window);
    add(w.call, !scanner.SetWindow(window, 0, false), scanner, TRENNIC_INVALID_ARGUMENT);
  }
  read.Buffer = nullptr;
  add("ReadData into no buffer", scanner.ReadData(&read) == READ_FAILED, scanner, TRENNIC_INVALID_ARGUMENT);
  int wrong = 0;
  for (const auto& r : rows) {
    const bool ok = r.failed && r.error == r.want;
    std::printf("%-45s %s, error %d (want %d)%s\n", r.call, r.failed ? "failed" : "SUCCEEDED",
                static_cast<int>(r.error), static_cast<int>(r.want), ok ? "" : "  WRONG");
    wrong += ok ? 0 : 1;
  }
  return wrong == 0 ? 0 : 1;
}

// In each scaled read mode a request of one and a half lines is no complete read: it is
// refused as not whole lines, nothing taken from the scan; whole lines then read on.
int PartLines() {
  struct Mode {
    const char* name;
    int mode, dpi, bits, composition, flags, lineBytes;
  } modes[] = {
      {"interpolated (800 dpi colour)", 1, 800, 24, 5, 131, 192 * 3},
      {"large scale (1000 dpi grey)", 3, 1000, 8, 2, 131, 192},
      {"replicated (800 dpi half lines, 1 bit)", 4, 800, 1, 0, 139, 192 / 8},
  };
  int wrong = 0;
  for (const auto& m : modes) {
    CTrennic scanner;
    if (!OpenScanner(scanner)) return 1;
    WindowDescriptorType window = GreyWindow();
    window.XResolution = window.YResolution = m.dpi;
    window.BitsPerPixel = m.bits;
    window.ImageComposition = m.composition;
    window.Flags = m.flags;
    window.Length = 40;
    if (!scanner.SetWindow(window, 0, false) || !scanner.StartScan()) {
      std::printf("%s: the scan did not start (error %d)\n", m.name, static_cast<int>(scanner.GetLastTrennicError()));
      return 1;
    }
    std::vector<unsigned char> block(static_cast<size_t>(m.lineBytes) * 4);
    DataTransferType part{m.lineBytes + m.lineBytes / 2, block.data(), 0};
    const ReadCompleteType r = scanner.ReadData(&part);
    const long rest = ReadAll(scanner, m.lineBytes);
    const bool ok = scanner.GetReadMode() == m.mode && r == READ_NOT_WHOLE_LINES && part.ReturnedBytes == 0 &&
                    rest == 40L * m.lineBytes;
    std::printf("%s: mode %d, 1.5 lines -> result %d with %d bytes; then %ld lines%s\n", m.name,
                scanner.GetReadMode(), static_cast<int>(r), part.ReturnedBytes, rest / m.lineBytes,
                ok ? "" : "  WRONG");
    wrong += ok ? 0 : 1;
  }
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--none") return ExpectNone();
  if (mode == "--lifecycle") return Lifecycle();
  if (mode == "--errors") return Errors();
  if (mode == "--part-lines") return PartLines();
  return IdentifyAndScan();
}
