// The scan button of a scanner on the image-acquisition list reaches the frame as the
// command ID_SCANNER_BUTTON, raised on the platform's own thread.
#include <gtest/gtest.h>

#include "platform/sim/SimKelvane.h"
#include "scanning/kelvane/EventCallback.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/kelvane/PostCapture.h"

namespace kv = orb::kelvane;
using kv::test::PostCapture;
using orb::sim::KelvaneConfigFor;
using orb::sim::ScopedKelvaneWia;
using orb::sim::SimKelvane;

namespace {

// The address of a function-local static is the same on every call. This gives a fixed handle that
// the posted window can be compared against.
orb::WindowHandle Frame() {
  static int frame;
  return reinterpret_cast<orb::WindowHandle>(&frame);
}

// Each call makes a new simulated scanner with the given name, because the callback matches
// devices by name.
std::shared_ptr<SimKelvane> Scanner(const std::string& name) {
  return std::make_shared<SimKelvane>(KelvaneConfigFor(1, name, 3));
}

}  // namespace

TEST(KelvaneButton, APressPostsTheCommandToTheFrame) {
  PostCapture posts;
  auto s = Scanner("Kelvane Bn Scanner");
  ScopedKelvaneWia wia(s);
  CWIACommand t;
  ASSERT_TRUE(t.Open());
  CEventCallback callback;
  // Registers for the model and device that were just opened, with Frame() as the window that
  // receives the command.
  ASSERT_EQ(callback.Register(t.GetModelName(), t.GetDeviceHandle(), Frame()), kS_OK);
  wia.PressButton();
  ASSERT_EQ(posts.Count(), 1u);
  const auto p = posts.Posts()[0];
  EXPECT_EQ(p.window, Frame());
  EXPECT_EQ(p.msg, kv::kWmCommand);
  EXPECT_EQ(p.wParam, uintptr_t{ID_SCANNER_BUTTON});
  // The command carries no lParam.
  EXPECT_EQ(p.lParam, 0);
  wia.RaiseOtherEvent();  // another event of the same device posts nothing
  EXPECT_EQ(posts.Count(), 1u);
}

// The registered name and both pressed names are compared on their first eight characters.
// "Kelvane " matches, and "Drommel " does not.
TEST(KelvaneButton, TheFirstEightCharactersDecide) {
  PostCapture posts;
  auto pv = Scanner("Kelvane Pv Scanner");
  auto other = Scanner("Drommel Pv Scanner");
  ScopedKelvaneWia pvEntry(pv);
  ScopedKelvaneWia otherEntry(other);
  // Starts empty; CreateDeviceManager fills it.
  auto manager = std::shared_ptr<orb::wia::DeviceManager>();
  ASSERT_EQ(orb::wia::CreateDeviceManager(manager), orb::wia::kOk);
  CEventCallback callback;
  ASSERT_EQ(callback.Register("Kelvane Bn Scanner", manager, Frame()), kS_OK);
  pvEntry.PressButton();  // "Kelvane " is common to both names
  EXPECT_EQ(posts.Count(), 1u);
  otherEntry.PressButton();  // a device of another name posts nothing
  EXPECT_EQ(posts.Count(), 1u);
  // The callback answers "done, nothing more" in every case.
  EXPECT_EQ(callback.ImageEventCallback(orb::wia::kEventScanImage, "", "x", "Kelvane Bn Scanner", 1,
                                        "", 1, 0),
            kS_FALSE);
  // An event ID other than the scan-image event posts nothing, but still answers kS_FALSE.
  EXPECT_EQ(callback.ImageEventCallback("{0}", "", "x", "Kelvane Bn Scanner", 1, "", 1, 0), kS_FALSE);
  // A device name shorter than the eight characters posts nothing.
  EXPECT_EQ(callback.ImageEventCallback(orb::wia::kEventScanImage, "", "x", "Kelv", 1, "", 1, 0),
            kS_FALSE);
  // Of the three direct calls, only the first, with the scan-image event and a matching name,
  // posts. One press plus that call gives 2.
  EXPECT_EQ(posts.Count(), 2u);
}

TEST(KelvaneButton, NoEventAfterTheCallbackIsGone) {
  PostCapture posts;
  auto s = Scanner("Kelvane Bn Scanner");
  ScopedKelvaneWia wia(s);
  std::shared_ptr<orb::wia::DeviceManager> manager;
  ASSERT_EQ(orb::wia::CreateDeviceManager(manager), orb::wia::kOk);
  {
    CEventCallback callback;
    ASSERT_EQ(callback.Register("Kelvane Bn Scanner", manager, Frame()), kS_OK);
  }
  wia.PressButton();
  EXPECT_EQ(posts.Count(), 0u);
  CEventCallback again;
  ASSERT_EQ(again.Register("Kelvane Bn Scanner", manager, Frame()), kS_OK);
  // An explicit Unregister has the same effect as destruction.
  again.Unregister();
  wia.PressButton();
  EXPECT_EQ(posts.Count(), 0u);
  // Registering with a null manager fails.
  EXPECT_NE(again.Register("Kelvane Bn Scanner", nullptr, Frame()), kS_OK);
}

TEST(KelvaneButton, PressesWhileTheCallbackGoesAwayAreSafe) {
  // Presses on other threads race the callback's destruction; none may reach a destroyed
  // object (the sanitizer build checks it).
  PostCapture posts;
  auto s = Scanner("Kelvane Bn Scanner");
  ScopedKelvaneWia wia(s);
  std::shared_ptr<orb::wia::DeviceManager> manager;
  ASSERT_EQ(orb::wia::CreateDeviceManager(manager), orb::wia::kOk);
  std::atomic<bool> stop{false};
  std::thread presser([&] {
    while (!stop) orb::wia::RaiseEvent(wia.DeviceId(), orb::wia::kEventScanImage);
  });
  // 200 register-and-destroy cycles, each one racing the presser thread.
  for (int i = 0; i < 200; ++i) {
    auto callback = std::make_unique<CEventCallback>();
    ASSERT_EQ(callback->Register("Kelvane Bn Scanner", manager, Frame()), kS_OK);
    callback.reset();
  }
  stop = true;
  presser.join();
  const size_t delivered = posts.Count();
  // With every callback gone, raising the event returns 0, and the count stays where the race left
  // it.
  EXPECT_EQ(orb::wia::RaiseEvent(wia.DeviceId(), orb::wia::kEventScanImage), 0);
  EXPECT_EQ(posts.Count(), delivered);  // nothing reaches a callback that is gone
}

TEST(KelvaneButton, QueryInterface) {
  CEventCallback callback;
  // Preset to a non-null value, so the test sees whether each call overwrites it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(callback.QueryInterface(kIID_IWiaEventCallback, &out), kS_OK);
  EXPECT_EQ(out, &callback);
  EXPECT_EQ(callback.QueryInterface(kIID_IUnknown, &out), kS_OK);
  // Each successful QueryInterface adds a reference. Two of them followed by one Release leave 1.
  EXPECT_EQ(callback.Release(), 1u);  // two AddRefs, one Release
  EXPECT_EQ(callback.QueryInterface("{11111111-0000-0000-0000-000000000000}", &out), kE_NOINTERFACE);
  // An unknown interface sets the output to null.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(callback.QueryInterface(kIID_IUnknown, nullptr), kE_POINTER);
  // Returning 2 shows that the two failed queries added no reference.
  EXPECT_EQ(callback.AddRef(), 2u);
}
