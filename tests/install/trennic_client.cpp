// A client of the installed scanner library: it includes trennic.h alone and links
// libtrennic alone. With ORB_SIM_SCANNER set the library attaches its simulated scanner by
// itself; the client identifies the scanner and scans a short grey window from it.
//   trennic_client            expects a scanner: prints its product and the lines read
//   trennic_client --none     expects no scanner and no recorded error
#include <trennic.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int ExpectNone() {
  CTrennic scanner;
  DeviceInfoType info{};
  if (scanner.Open(info)) {
    std::printf("a scanner was found: %.16s\n", info.ProductId);
    return 1;
  }
  if (scanner.GetLastTrennicError() != TRENNIC_NO_ERROR) {
    std::printf("no scanner, but the error %d was recorded\n", static_cast<int>(scanner.GetLastTrennicError()));
    return 1;
  }
  std::printf("no scanner\n");
  return 0;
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
  // One inch square of 8-bit grey at 200 dpi, an inch into the sheet.
  WindowDescriptorType window{};
  window.XResolution = window.YResolution = 200;
  window.UpperLeftX = window.UpperLeftY = 200;
  window.Width = window.Length = 192;
  window.Threshold = 128;
  window.ImageComposition = 2;
  window.BitsPerPixel = 8;
  window.Flags = 131;
  if (!scanner.SetWindow(window, 0, false) || !scanner.StartScan()) {
    std::printf("the scan did not start (error %d)\n", static_cast<int>(scanner.GetLastTrennicError()));
    return 1;
  }
  std::vector<unsigned char> block(192 * 16);
  long bytes = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    DataTransferType read{static_cast<int32_t>(block.size()), block.data(), 0};
    const ReadCompleteType r = scanner.ReadData(&read);
    bytes += read.ReturnedBytes;
    if (r != READ_COMPLETE) {
      if (r != READ_END_OF_MEDIUM) {
        std::printf("the read failed (%d)\n", static_cast<int>(r));
        return 1;
      }
      break;
    }
  }
  std::printf("lines %ld\n", bytes / 192);
  return bytes == 192L * 192 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], "--none") == 0 ? ExpectNone() : IdentifyAndScan();
}
