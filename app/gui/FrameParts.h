// The main frame as its commands, the preset commands and the connection page use it: the
// frame window with the parts it holds (scanner families, settings, tools, sheets) and the
// new look for the scanner. The frame (MainFrame.h) is made of these and makes its
// commands; they reach it through this, so the frame depends on them and not the other way.
#pragma once

#include <wx/docmdi.h>

#include "engine/SettingsStore.h"
#include "scanner_library/trennic.h"
#include "tools/ToolDocumentHost.h"

class COtherToolsPropPage;
class CScanPropSheet;
class CToolHostPage;
class CViewPropSheet;
class CViewThumbDlg;
namespace orb {
class ScsiScanControl;
class ScannerFamilyOps;
namespace kelvane {
class KelvaneScanControl;
}
}  // namespace orb

class CFrameParts : public wxDocMDIParentFrame {
 public:
  using wxDocMDIParentFrame::wxDocMDIParentFrame;

  // The SCSI family's scanner object and scan run, and its routines as the scan workflow
  // calls them (null when the family is not set up).
  virtual CTrennic& Scanner() = 0;
  virtual orb::ScsiScanControl& ScsiControl() = 0;
  virtual orb::ScannerFamilyOps* ScsiFamily() = 0;
  // The same of the Kelvane family.
  virtual orb::kelvane::KelvaneScanControl& KelvaneControl() = 0;
  virtual orb::ScannerFamilyOps* KelvaneFamily() = 0;
  // The settings records as the frame's thread owns them, and what the tools are given.
  virtual orb::SettingsStore& Settings() = 0;
  virtual orb::tools::ToolContext Tools() = 0;

  virtual CScanPropSheet* ScanSheet() const = 0;
  virtual CViewPropSheet* ViewSheet() const = 0;
  virtual CViewThumbDlg* ThumbDlg() const = 0;
  // The view sheet's two tool pages as it holds them; null while it has none.
  virtual CToolHostPage* ToolsPage() const = 0;
  virtual COtherToolsPropPage* OtherToolsPage() const = 0;

  // Looks for the scanner again with the connection settings in force, as the start does
  // (the Kelvane family first, then the SCSI family, the Kelvane objects made anew), and
  // shows the result in the scan sheet. Busy, with nothing changed, while a scan runs or
  // awaits its decision, the medium moves or the stitch dialog is open.
  enum class LookAgain { Found, NotFound, Busy };
  virtual LookAgain LookForScannerAgain() = 0;
  // The model of the scanner found (empty when none).
  virtual const wxString& Model() const = 0;
  // What the network peer did when the scanner was last looked for and none was found
  // there: a reply that is not a scanner's, a closed connection, a refusal, no answer in
  // time (empty when nothing answered at all, or a scanner was found).
  virtual wxString PeerFaultText() const = 0;
};
