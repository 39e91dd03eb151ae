// Identification of a Kelvane-family scanner: the model table by scanner code, the defaults
// of each model line, the firmware text, the scanner change that writes the factory-defaults
// preset, and a scanner code outside the table.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/Files.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ResolutionList.h"
#include "scanning/ScanHost.h"
#include "scanning/kelvane/EventCallback.h"
#include "scanning/kelvane/KelvaneConnection.h"
#include "scanning/kelvane/KelvaneModels.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/FreePort.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/kelvane/NetworkScanner.h"
#include "tests/scanning/FakeScanHost.h"
#include "tests/scanning/ScanTestSupport.h"

namespace kv = orb::kelvane;
using orb::sim::KelvaneConfigFor;
using orb::sim::SimKelvane;

namespace {

class KelvaneIdentify : public orb::test::ScanTestBase {
 protected:
  void SetUp() override {
    ScanTestBase::SetUp();
    ScanSettings.NetworkOption = 0;
  }
  void TearDown() override {
    ScanTestBase::TearDown();
  }
  // Identifies a simulated scanner of `code` on the image-acquisition list.
  bool Identify(int32_t code, int generation = 2, int32_t firmware = -1) {
    auto config = KelvaneConfigFor(generation, generation == 1 ? "Kelvane Bn Scanner"
                                                               : "KelvaneRu Scanner", code);
    if (firmware >= 0) config.firmware = firmware;
    auto sim = std::make_shared<SimKelvane>(config);
    orb::sim::ScopedKelvaneWia wia(sim);
    CKelvaneScanner scanner;
    CEventCallback callback;
    static int window;
    const auto frame = reinterpret_cast<orb::WindowHandle>(&window);
    const bool found = kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_);
    connected_ = scanner.IsConnected();
    callback.Unregister();
    scanner.Disconnect();
    return found;
  }
  // Stored values of the same scanner: no scanner change.
  void StoreCurrentScanner(int32_t type, int32_t sub, int32_t variant) {
    ScanSettings.StoredScannerType = type;
    ScanSettings.StoredSubType = sub;
    ScanSettings.StoredScannerVariant = variant;
  }
  std::string PresetPath(const std::string& tag) const {
    return g_szDataFolder + "/presets/" + tag + "/_FactoryDefaults.s";
  }
  orb::IdentifiedScanner out_;
  bool connected_ = false;
  orb::test::FakeScanHost host_;
};

TEST_F(KelvaneIdentify, ModelTableRowsByScannerCode) {
  struct Case {
    int32_t code;
    const char* name;
    int32_t model, sub, variant, optical, maxWidth, cameras;
    const char* tag;
  };
  const Case cases[] = {
      {0, "QRD 7719m", 83, 0, 1, 400, 4000, 5, "QRDM"},
      {4, "QRD BN53c", 85, 1, 1, 600, 4000, 5, "QRDM"},   // a colour model, yet "QRDM"
      {9, "QRD PV34m", 90, 0, 0, 600, 2500, 5, "QRDM"},
      {12, "QRD PV48m", 90, 0, 0, 600, 3600, 5, "QRDM"},  // same model code, wider
      {21, "QRD Ru53c", 61, 1, 1, 600, 4000, 5, "QRDC"},
      {23, "QRD PVK61m", 96, 0, 0, 600, 4200, 6, "QRDC"},  // a mono model, yet "QRDC"
      {28, "QRD PVK78e", 101, 1, 0, 600, 5600, 6, "QRDC"},
      {37, "QRD PVK52e", 107, 1, 0, 600, 3800, 4, "QRDC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(Identify(c.code));
    EXPECT_EQ(out_.vendor, "TESSIVAN");
    EXPECT_EQ(out_.model, c.name);
    EXPECT_EQ(ScanSettings.ScannerType, 80);
    EXPECT_EQ(ScanSettings.ModelCode, c.model);
    EXPECT_EQ(ScanSettings.ScannerSubType, c.sub);
    EXPECT_EQ(ScanSettings.ScannerVariant, c.variant);
    EXPECT_EQ(ScanSettings.OpticalDpi, c.optical);
    EXPECT_EQ(ScanSettings.MaxWidth, c.maxWidth);
    EXPECT_EQ(ScanSettings.CameraCount, c.cameras);
    EXPECT_EQ(g_scanFamilyTag, c.tag);
  }
}

TEST_F(KelvaneIdentify, LineDefaultsAndResolutionList) {
  struct Case {
    int32_t code;
    int32_t brightness;  // -99: left as it was
    float gamma;         // 0: left as it was
    int firmwareAtLeast, optionValue, mediaFeature;
    const char* top;     // last entry of the list
  };
  const Case cases[] = {
      {1, -99, 0.0f, 0, 6, 1, "800 dpi"},   {3, -99, 0.0f, 0, 6, 1, "1200 dpi"},
      {7, 10, 1.9f, 1, 6, 0, "1200 dpi"},   {20, 5, 1.7f, 0, 16, 0, "1200 dpi"},
      {26, 5, 1.9f, 0, 16, 0, "1200 dpi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    orb::SetTextField(ScanSettings.ResolutionText, "333");
    ScanSettings.ScanBrightness = 7;
    ScanSettings.GammaRed = ScanSettings.GammaGreen = ScanSettings.GammaBlue = 1.3f;
    // The stored scanner is the one found: no scanner change touches the values.
    const kv::KelvaneModel* m = kv::FindKelvaneModel(c.code);
    ASSERT_NE(m, nullptr);
    StoreCurrentScanner(80, m->subType, m->variant);
    ASSERT_TRUE(Identify(c.code));
    EXPECT_FALSE(out_.changed);
    EXPECT_EQ(ScanSettings.ScanBrightness, c.brightness == -99 ? 7 : c.brightness);
    EXPECT_FLOAT_EQ(ScanSettings.GammaGreen, c.gamma == 0.0f ? 1.3f : c.gamma);
    EXPECT_EQ(ScanSettings.FirmwareAtLeast, c.firmwareAtLeast);
    EXPECT_EQ(ScanSettings.ResolutionOptionValue, c.optionValue);
    EXPECT_EQ(ScanSettings.MediaFeature, c.mediaFeature);
    EXPECT_EQ(ScanSettings.HardwareThreshold, 1);
    EXPECT_EQ(ScanSettings.LeftOffsetMode, 1);
    EXPECT_EQ(ScanSettings.ManualTransport, 1);
    const auto& list = orb::ResolutionList();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], "333");
    EXPECT_EQ(list[1], "100 dpi");
    EXPECT_EQ(list[6], c.top);
    EXPECT_EQ(list[7], "");
  }
}

TEST_F(KelvaneIdentify, FirmwareTextInPairsOfDigits) {
  ASSERT_TRUE(Identify(3, 1, 123456));
  EXPECT_EQ(out_.firmware, "v12.34.56");
  ASSERT_TRUE(Identify(3, 1, 5));
  EXPECT_EQ(out_.firmware, "v00.00.05");
  // Generation 2 reports major and minor: 1.2 is the number 10200.
  ASSERT_TRUE(Identify(20, 2, 0x0102));
  EXPECT_EQ(out_.firmware, "v01.02.00");
}

TEST_F(KelvaneIdentify, FirstRunWithAnotherScannerWritesTheFactoryDefaultsPreset) {
  // The settings were saved with a SCSI-family scanner; a colour Ru-line scanner is found.
  StoreCurrentScanner(0, 1, 0);
  ScanSettings.ColourMode = 3;
  ScanSettings.ScanBrightness = 9;
  ASSERT_TRUE(Identify(21));
  EXPECT_TRUE(out_.changed);
  EXPECT_EQ(ScanSettings.ColourMode, 0);
  EXPECT_FLOAT_EQ(ScanSettings.GammaRed, 1.7f);
  EXPECT_FLOAT_EQ(ScanSettings.GammaBlue, 1.7f);
  EXPECT_EQ(ScanSettings.ScanBrightness, 5);
  // The settings were saved (the stored copies now name this scanner) and copied.
  EXPECT_EQ(ScanSettings.StoredScannerType, 80);
  EXPECT_EQ(ScanSettings.StoredScannerVariant, 1);
  const auto saved = orb::ReadFileBytes(g_szDataFolder + "/ScanData.dat");
  const auto preset = orb::ReadFileBytes(PresetPath("QRDC"));
  ASSERT_TRUE(saved && preset);
  EXPECT_EQ(*saved, *preset);
  // Found again: no change, the preset is not written again.
  std::filesystem::remove(PresetPath("QRDC"));
  ASSERT_TRUE(Identify(21));
  EXPECT_FALSE(out_.changed);
  EXPECT_FALSE(std::filesystem::exists(PresetPath("QRDC")));
}

TEST_F(KelvaneIdentify, AMonoPvLineScannerStartsInGrey) {
  StoreCurrentScanner(80, 1, 1);
  ASSERT_TRUE(Identify(6));  // QRD PV61m: sub-type 0, variant 0
  EXPECT_TRUE(out_.changed);
  EXPECT_EQ(ScanSettings.ColourMode, 3);
  EXPECT_FLOAT_EQ(ScanSettings.GammaRed, 1.9f);
  EXPECT_TRUE(std::filesystem::exists(PresetPath("QRDM")));
}

TEST_F(KelvaneIdentify, AnUnknownScannerCodeIsLetGoWithAMessage) {
  for (int32_t code : {15, 19, 38}) {
    SCOPED_TRACE(code);
    ScanSettings.ScannerType = 0;
    ScanSettings.ModelCode = 7;
    host_.messages.clear();
    host_.messageArgs.clear();
    EXPECT_FALSE(Identify(code));
    EXPECT_FALSE(connected_);
    EXPECT_EQ(ScanSettings.ScannerType, 0);  // nothing written
    EXPECT_EQ(ScanSettings.ModelCode, 7);
    // The language module's text, filled with the device's name and the code it reported.
    ASSERT_EQ(host_.messages, std::vector<int>{kv::kStrUnknownKelvaneModel});
    ASSERT_EQ(host_.messageArgs[0].size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::string>(host_.messageArgs[0][0]));
    EXPECT_EQ(host_.messageArgs[0][1], orb::MessageArg{int64_t{code}});
  }
}

// Coming from a SCSI-family scanner (rows 50 100 200 300 400 600 800 on a 400 dpi model) to
// a network scanner (rows 100 200 300 400 600 1200): the resolution is found again by its
// value, not by its row; a value the scanner lacks becomes the nearest it offers, and the
// identification says what it was and what it became; a custom value stays custom.
TEST_F(KelvaneIdentify, TheResolutionIsCarriedByItsValue) {
  struct Case {
    int32_t index;
    const char* text;
    int32_t wantIndex;
    const char* wantText;
    int32_t before, after;
  };
  const Case cases[] = {
      {2, "100 dpi", 1, "100 dpi", 100, 100},  // row 2 here would be 200
      {6, "600 dpi", 5, "600 dpi", 600, 600},
      {1, "50 dpi", 1, "100 dpi", 50, 100},
      {7, "800 dpi", 5, "600 dpi", 800, 600},
      {0, "150 dpi", 0, "150 dpi", 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("row ") + std::to_string(c.index) + " " + c.text);
    StoreCurrentScanner(0, 1, 0);
    ScanSettings.ResolutionIndex = c.index;
    orb::SetTextField(ScanSettings.ResolutionText, c.text);
    ASSERT_TRUE(Identify(21));
    EXPECT_EQ(ScanSettings.ResolutionIndex, c.wantIndex);
    EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), c.wantText);
    EXPECT_EQ(orb::ResolutionList()[static_cast<size_t>(c.wantIndex)], c.wantText);
    EXPECT_EQ(out_.resolutionBefore, c.before);
    EXPECT_EQ(out_.resolutionAfter, c.after);
  }
}

// A restart between two scanners: the settings are saved on the SCSI-family scanner at its
// 600 dpi row (row 6 there) and loaded again before the network scanner is found, whose 600
// dpi is row 5. The value is what survives the file, not the row.
TEST_F(KelvaneIdentify, TheResolutionSurvivesARestartByItsValue) {
  StoreCurrentScanner(0, 1, 0);
  ScanSettings.ScannerType = 0;
  ScanSettings.ResolutionIndex = 6;
  orb::SetTextField(ScanSettings.ResolutionText, "600 dpi");
  ASSERT_EQ(SaveScanData(ScanSettings), SettingsWrite::Written);
  ScanSettings = orb::ScanSettingsRecord();
  ASSERT_EQ(LoadScanData(ScanSettings), 0);
  ASSERT_TRUE(Identify(21));
  EXPECT_EQ(ScanSettings.ResolutionIndex, 5);
  EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), "600 dpi");
  EXPECT_EQ(out_.resolutionBefore, 600);
  EXPECT_EQ(out_.resolutionAfter, 600);
}

// The network scanner program, as a user runs it, on a port of its own.
class ScannerProgram {
 public:
  ScannerProgram(uint16_t port, int32_t code, const std::filesystem::path& root) : env_(root) {
    pid_ = orbtest::Spawn(orbtest::ProgramFolder() / "orb-kelvane-sim", env_,
                          {"--port", std::to_string(port), "--code", std::to_string(code), "--seconds", "120"});
    listening_ = pid_ > 0 && orbtest::WaitFor(
                                 [&] {
                                   orb::net::TcpConnection probe;
                                   return orb::net::TcpConnection::Connect("127.0.0.1", port, 1000, probe) ==
                                          orb::net::IoResult::Ok;
                                 },
                                 std::chrono::seconds(20), std::chrono::milliseconds(20));
  }
  ~ScannerProgram() { Stop(); }
  bool Listening() const { return listening_; }
  // Ends the program as Ctrl+C would; its exit code.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    const int code = orbtest::WaitExitOrKill(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return code;
  }

 private:
  orbtest::PrivateEnv env_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

// The frame keeps one connection object and identifies through it again (a re-connect, a
// scan start after a lost link): each identification in the same process reads the model
// anew, also after the scanner program was stopped and started again on the same port with
// another scanner. Models by scanner code from the table: 21 "QRD Ru53c" (model code 61),
// 33 "QRD Ru37c" (64).
TEST_F(KelvaneIdentify, TheNetworkScannerIsIdentifiedAgainInOneProcessAndAfterItsRestart) {
  std::string error;
  const uint16_t port = orbtest::FreeLocalPort(&error);
  ASSERT_NE(port, 0) << error;
  orbtest::TempDir root;
  ScanSettings.NetworkOption = 1;
  std::memset(ScanSettings.ScannerAddress, 0, sizeof ScanSettings.ScannerAddress);
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = port;
  CKelvaneScanner scanner;
  CEventCallback callback;
  static int window;
  const auto frame = reinterpret_cast<orb::WindowHandle>(&window);
  struct Round {
    int32_t code;
    const char* name;
    int32_t model;
  };
  int life = 0;
  for (const Round& r : {Round{21, "QRD Ru53c", 61}, Round{33, "QRD Ru37c", 64}}) {
    SCOPED_TRACE(r.name);
    ScannerProgram program(port, r.code, root.path() / std::to_string(life++));
    ASSERT_TRUE(program.Listening());
    for (int twice = 0; twice < 2; ++twice) {
      SCOPED_TRACE(twice);
      ScanSettings.ModelCode = 0;
      out_ = orb::IdentifiedScanner{};
      ASSERT_TRUE(kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_));
      EXPECT_EQ(scanner.GetModelCode(), r.code);
      EXPECT_EQ(out_.model, r.name);
      EXPECT_EQ(ScanSettings.ModelCode, r.model);
      EXPECT_EQ(ScanSettings.ScannerType, 80);
      EXPECT_TRUE(scanner.WatchRunning());  // the status poll of a network scanner
    }
    EXPECT_EQ(program.Stop(), 0);
    // The scanner is gone: not found, and nothing of it is kept or said.
    ScanSettings.ModelCode = 7;
    EXPECT_FALSE(kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_));
    EXPECT_FALSE(scanner.IsConnected());
    EXPECT_EQ(scanner.GetModelCode(), 0);
    EXPECT_EQ(ScanSettings.ModelCode, 7);
  }
  EXPECT_TRUE(host_.messages.empty());
  callback.Unregister();
  scanner.Disconnect();
}

// After a scanner was identified, another one that is reached but does not answer the model
// query is not taken for the first: no model code is left from before, nothing is written,
// and the message says it did not tell its model (not that it reported the code 0 or the
// first scanner's code).
TEST_F(KelvaneIdentify, AScannerThatDoesNotTellItsModelIsNotTakenForTheOneBefore) {
  CKelvaneScanner scanner;
  CEventCallback callback;
  static int window;
  const auto frame = reinterpret_cast<orb::WindowHandle>(&window);
  auto first = std::make_shared<SimKelvane>(orb::sim::NetworkScannerConfig(21));
  auto firstServer = orb::kelvane::test::ServeOnNetwork(first);
  ASSERT_TRUE(firstServer->Running()) << firstServer->Error();
  ASSERT_TRUE(kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_));
  ASSERT_EQ(scanner.GetModelCode(), 21);
  ASSERT_EQ(ScanSettings.ModelCode, 61);

  auto silent = std::make_shared<SimKelvane>(orb::sim::NetworkScannerConfig(24));
  silent->InjectFault(kv::kEscInfoV2, orb::sim::KelvaneFault::Fail, 100);
  auto silentServer = orb::kelvane::test::ServeOnNetwork(silent);
  ASSERT_TRUE(silentServer->Running()) << silentServer->Error();
  EXPECT_FALSE(kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_));
  EXPECT_GE(silent->EscapeCount(kv::kEscInfoV2), 1);
  EXPECT_FALSE(scanner.IsConnected());
  EXPECT_EQ(scanner.GetModelCode(), 0);
  EXPECT_EQ(ScanSettings.ModelCode, 61);  // nothing written
  ASSERT_EQ(host_.messages, std::vector<int>{kv::kStrKelvaneModelUnanswered});
  ASSERT_EQ(host_.messageArgs[0].size(), 1u);
  EXPECT_EQ(host_.messageArgs[0][0], orb::MessageArg{std::string("\"KelvanePVk Scanner\"")});
  callback.Unregister();
  scanner.Disconnect();
}

// A network scanner whose code names no device of the table (code 40: no escape base) is
// named by where it was reached, not by an empty name.
TEST_F(KelvaneIdentify, AnUnknownNetworkScannerIsNamedByWhereItWasReached) {
  auto config = orb::sim::NetworkScannerConfig(40);
  config.escapeBase = 0;  // what a network client takes for a code outside both lines
  auto sim = std::make_shared<SimKelvane>(config);
  auto server = orb::kelvane::test::ServeOnNetwork(sim);
  ASSERT_TRUE(server->Running()) << server->Error();
  CKelvaneScanner scanner;
  CEventCallback callback;
  static int window;
  const auto frame = reinterpret_cast<orb::WindowHandle>(&window);
  EXPECT_FALSE(kv::ConnectForFrame(scanner, callback, frame, &host_, ScanSettings, &out_));
  ASSERT_EQ(host_.messages, std::vector<int>{kv::kStrUnknownKelvaneModel});
  const std::vector<orb::MessageArg> want{"at 127.0.0.1 port " + server->PortText(), int64_t{40}};
  EXPECT_EQ(host_.messageArgs[0], want);
  callback.Unregister();
}

}  // namespace
