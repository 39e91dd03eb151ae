// The two hosting pages of the view options sheet: the tools page (a bank of tool buttons
// over a frame in which the chosen tool's page shows) and the other tools page. Each shows
// at most one tool page; with none chosen a placeholder shows. Which buttons are offered
// follows the image in the active view. A tool page tells its host through WM_TOOL_APPLY
// (the tool applied: its page closes) and WM_TOOL_ENABLE (the button shows the tool as
// switched on for scans and batch runs).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/gui/AppMessage.h"
#include "common/gui/WndWithToolTip.h"
#include "tools/ToolDocumentHost.h"

struct ImageState;
class CToolPage;
class wxBookCtrlEvent;
class wxToggleButton;

class CToolHostPage : public CWndWithToolTip {
 public:
  // The pages are given `context`: the document they work on and the settings they edit.
  CToolHostPage(wxWindow* parent, int frameId, const orb::tools::ToolContext& context);
  ~CToolHostPage() override;
  bool Layout() override;
  // The frame in which the pages show carries no tip: its pages' controls have their own.
  int ToolTipStringId(int controlId) const override;

  int ActiveTool() const { return m_nActiveTool; }
  ImageState* AttachedImage() const { return m_pImage; }
  CToolPage* Page(int toolId) const;
  CToolPage* Placeholder() const { return m_placeholder; }
  wxToggleButton* Button(int toolId) const;
  // A tool button was pressed: opens its tool, or closes it when it is the open one.
  void OnToolButton(int toolId);
  // Takes the working image of the active view's document (null when none).
  void AttachActiveImage();
  virtual void UpdateButtons() = 0;
  // Enables every tool page unless a scan runs.
  virtual void EnableTools();
  // Whether the button shows its tool as switched on.
  bool ShowsEnabled(int toolId) const;

 protected:
  struct Tool {
    int id;
    CToolPage* page;  // owned through the window tree; null: no page
    int labelId;
  };
  void AddTool(int id, CToolPage* page, int labelId);
  void Finish();
  void ShowActiveTool();
  void SetButtonEnabledLook(int toolId, bool enabled);
  // The label of a tool's button, with the mark of a switched-on tool or without.
  wxString ButtonLabel(const Tool& t, bool enabled) const;
  // Shows or hides a tool's button; true when that changed it.
  bool ShowButton(int toolId, bool show);
  void EnableButton(int toolId, bool enable);
  virtual bool TakesEnableMessage(int toolId) const = 0;
  // The sheet chose another tab: the view paints again when this tab was or is chosen.
  void OnBookPageChanged(wxBookCtrlEvent& e);
  // Whether the attached image is another than at the last call (and remembers it).
  bool FollowsNewImage();

  orb::tools::ToolContext m_context;
  wxWindow* m_frame = nullptr;
  CToolPage* m_placeholder = nullptr;
  std::vector<Tool> m_tools;
  std::map<int, bool> m_enabledLook;
  int m_nActiveTool = 0;
  ImageState* m_pImage = nullptr;
  orb::gui::MessageMap m_messages;

 private:
  struct Followed {
    const ImageState* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
  };
  Followed m_followed;
};

class CViewToolsPropPage : public CToolHostPage {
 public:
  static constexpr int kTemplate = 166;
  CViewToolsPropPage(wxWindow* parent, const orb::tools::ToolContext& context);
  ~CViewToolsPropPage() override;
  void UpdateButtons() override;
  void EnableTools() override;

 protected:
  bool TakesEnableMessage(int toolId) const override;
};

class COtherToolsPropPage : public CToolHostPage {
 public:
  static constexpr int kTemplate = 107;
  COtherToolsPropPage(wxWindow* parent, const orb::tools::ToolContext& context);
  ~COtherToolsPropPage() override;
  void UpdateButtons() override;
  // The page became active: the join and split buttons follow the scanner's mode.
  void OnSetActive();

 protected:
  bool TakesEnableMessage(int toolId) const override;
};
