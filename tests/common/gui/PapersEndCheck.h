// What a scan to the paper's end shows while it runs, for either scanner family's frame.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/string.h>

#include "tests/common/gui/GuiTestUtil.h"

namespace orbtest {

// The document's title (taken as the scan's start makes it) and the frame's status bar say
// only what has come: the title says the scan runs to the paper's end, the status bar the
// inches come so far, and neither a made-up length (the open length's 167772 inches).
inline void ExpectOnlyWhatCameIsShown(const wxString& title, wxFrame& frame) {
  ASSERT_TRUE(frame.GetStatusBar());
  ASSERT_TRUE(PumpUntil([&] { return frame.GetStatusBar()->GetStatusText(0).Contains("so far"); }, 10000))
      << frame.GetStatusBar()->GetStatusText(0);
  const wxString status = frame.GetStatusBar()->GetStatusText(0);
  EXPECT_FALSE(title.Contains("167772")) << title;
  EXPECT_TRUE(title.Contains("x to the paper's end")) << title;
  EXPECT_FALSE(status.Contains("167772")) << status;
  EXPECT_TRUE(status.StartsWith("Scanning: ") && status.Contains(" inches so far, ")) << status;
}

}  // namespace orbtest
