// The engine's display sink over the progressive display: the opening of a document on
// the GUI thread and the scan hand their rows to it; it runs one ProgressiveDisplay at a
// time, drawn by the settings of the store it is given. The title update is given by the
// application (the document's UpdateTitle), and so is the state the view showing an image
// keeps of it (none: each run draws into a state of its own).
#pragma once

#include <functional>
#include <memory>

#include "app/Display.h"
#include "engine/EngineHost.h"

namespace orb {

class ProgressiveDisplaySink : public IDisplaySink {
 public:
  using StateOfView = std::function<std::shared_ptr<ViewState>(ImageState*)>;
  explicit ProgressiveDisplaySink(SettingsStore& settings, std::function<void(ImageState*)> updateTitle = {},
                                  StateOfView stateOf = {})
      : m_settings(settings), m_updateTitle(std::move(updateTitle)), m_stateOf(std::move(stateOf)) {}
  void UpdateTitle(ImageState* image) override {
    if (m_updateTitle) m_updateTitle(image);
  }
  void BeginProgressiveDisplay(ImageState* image) override {
    m_display = std::make_unique<ProgressiveDisplay>(image, m_stateOf && image ? m_stateOf(image) : nullptr,
                                                     m_settings);
  }
  void DrawIncomingBand(orb::BandStep step, const uint8_t* rows, int count) override {
    if (m_display) ::DrawIncomingBand(static_cast<int>(step), m_display.get(), rows, count);
  }
  void EndProgressiveDisplay() override { m_display.reset(); }

 private:
  SettingsStore& m_settings;
  std::function<void(ImageState*)> m_updateTitle;
  StateOfView m_stateOf;
  std::unique_ptr<ProgressiveDisplay> m_display;
};

}  // namespace orb
