// The tool page pattern on the wx side: a page hosted inside the tools or other tools tab
// that edits one tool's settings record. Each page is given the document it works on and the
// settings store that holds its record (ToolContext). The record is read from its settings
// file when the page object is made and written back when it goes; presets, tooltips, the enable toggle
// (which tells the hosting page through WM_TOOL_ENABLE), reset, enabling of every child and
// the apply key (Enter) are the same for every tool. Each tool adds its controls and says
// what a value change, reset and apply do.
#pragma once

#include <wx/panel.h>

#include <functional>
#include <map>
#include <string>

#include "common/gui/WndWithToolTip.h"
#include "tools/ToolDocumentHost.h"
#include "tools/gui/LabelFitter.h"

class wxBitmapToggleButton;
class wxButton;
class wxSizer;
class wxSlider;
class wxStaticText;
class wxCheckBox;

class CToolPage : public CWndWithToolTip {
 public:
  // Reads the tool's settings file (a page of a tool without a record reads nothing).
  CToolPage(int toolId, const orb::tools::ToolContext& context);
  // Writes the tool's settings file.
  ~CToolPage() override;

  // Creates the page's window inside `parent` (the host's frame control), hidden.
  bool Create(wxWindow* parent);

  void LoadSettings();
  void SaveSettings();
  // Shows the record in the controls (and the toggle's state to the host).
  virtual void UpdateControls() {}
  // Enables or disables every control of the page.
  virtual void EnableChildren(bool enable);
  // Enter or the apply button.
  virtual void OnOK() {}
  // The reset button: the tool's defaults.
  virtual void OnReset() {}
  // The enable toggle changed (also run by UpdateControls).
  void OnEnable();
  // A slider moved with a scroll code (0..8 as the platform numbers them); position -1
  // forces the handler to take the value again.
  virtual void OnHScroll(int code, int position, int sliderId);

  // Lays the page out `width` pixels wide from now on (the width of the host's frame):
  // long labels break into lines, and the page asks for the height it then needs.
  void FitToWidth(int width);
  // Lays the page out again at the width it was given, breaking labels anew.
  bool Layout() override;

  // Posts WM_TOOL_APPLY (tool id, 0) to the hosting page.
  void PostApply();

  // Whether the user sees the page now: it and every window above it are shown, and on
  // each tab control on the way up it lies on the chosen tab. Switching tabs sends no show
  // event to the pages inside a tab, so a flag kept from show events goes stale.
  bool IsOnScreen() const;

  // Both hosts take the active image again and refresh their buttons (set by the hosts).
  static std::function<void()> s_refreshHosts;

  int ToolTipStringId(int controlId) const override;

 protected:
  orb::tools::ToolDocumentHost& Host() const { return m_context.host; }
  orb::SettingsStore& Store() const { return m_context.settings; }
  const orb::tools::ToolContext& Context() const { return m_context; }

  // Builds the page's own controls into the page's sizer.
  virtual void BuildControls(wxSizer* sizer) = 0;
  // The record's enabled byte; null for a tool without one.
  virtual uint8_t* EnabledByte() { return nullptr; }

  wxBitmapToggleButton* AddToggle(wxSizer* sizer);
  wxButton* AddReset(wxSizer* sizer);
  wxButton* AddApply(wxSizer* sizer);
  // Apply applies the filter the view previews: it is enabled only while the active image
  // carries `which` pending. A page that shows stored values (as after a restart) has
  // nothing to apply; the stored values themselves stay what scans and batch runs use.
  void ApplyWaitsForPending(orb::tools::PendingFilter which);
  wxCheckBox* AddPreview(wxSizer* sizer);
  // A slider with its caption (string `captionId`) and a text showing the value.
  wxSlider* AddSlider(wxSizer* sizer, int id, int low, int high, int captionId, int textId, wxStaticText** text);
  // A row of controls that continues on a new line where the page is too narrow for it.
  static wxSizer* NewRow();
  // The reset and apply buttons side by side.
  void AddResetAndApply(wxSizer* sizer);
  void SetToggle(bool on);
  bool ToggleOn() const;
  void ShowValue(int textId, int value);
  // A slider's position (0 when the page has no such slider).
  int SliderPosition(int sliderId) const;
  void SetSliderPosition(int sliderId, int position);
  // The slider at `position` and its text (0: none) showing `value`.
  void ShowSlider(int sliderId, int position, int textId, int value);
  // What a reset ends with: the controls show the record and the slider's handler takes
  // its value again.
  void AfterReset(int sliderId);

  // Gives child control `controlId` the tip of string `stringId` (a control whose id other
  // pages use for another purpose).
  void SetTipString(int controlId, int stringId) { m_tipStrings[controlId] = stringId; }

  bool m_guard = false;  // a preview is being drawn

 private:
  void OnSliderEvent(wxScrollEvent& e);
  void OnCharHook(wxKeyEvent& e);

  // Labels tell what they are: they carry no tip of their own.
  void DropLabelTips();

  int m_toolId;
  orb::tools::ToolContext m_context;
  wxBitmapToggleButton* m_toggle = nullptr;
  std::map<int, int> m_tipStrings;
  // Where each slider's knob stood when the page last took or set its position.
  std::map<int, int> m_heardPosition;
  CLabelFitter m_fitter;
  int m_fitWidth = 0;    // 0: laid out as any panel
  bool m_fitting = false;
};

// The page a host shows when no tool is chosen.
class CDummyTools : public CToolPage {
 public:
  explicit CDummyTools(const orb::tools::ToolContext& context) : CToolPage(0, context) {}

 protected:
  void BuildControls(wxSizer* sizer) override;
};
