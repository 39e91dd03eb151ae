// What the document's view keeps of its versions, for tests in the running frame: a test
// reaches it through the document that holds the image, as the frame does.
#pragma once

#include <wx/docview.h>

#include <stdexcept>

#include "app/ViewContextOf.h"
#include "app/gui/OrbalonDoc.h"

namespace orbtest {

// The view of `doc`; a test that finds none fails.
inline COrbalonView& ViewOf(const COrbalonDoc* doc) {
  COrbalonView* view = doc ? doc->View() : nullptr;
  if (!view) throw std::logic_error("the document has no view");
  return *view;
}

// The open document whose chain of versions holds `image`, or null.
inline COrbalonDoc* DocumentOf(const ImageState* image) {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (!manager || !image) return nullptr;
  for (wxDocument* d : manager->GetDocumentsVector()) {
    auto* doc = dynamic_cast<COrbalonDoc*>(d);
    const ImageState* first = doc ? doc->WorkingImage() : nullptr;
    while (first && first->prev) first = first->prev;
    for (const ImageState* s = first; s; s = s->next)
      if (s == image) return doc;
  }
  return nullptr;
}

// The state the view of the document holding `image` keeps of it (started by the view's
// rule when it has none yet); a test that finds no such document fails.
inline orb::ViewState& Shown(const ImageState* image) {
  COrbalonDoc* doc = DocumentOf(image);
  if (!doc) throw std::logic_error("no open document holds the image");
  return ViewOf(doc).Shown(*image);
}

// The context the view of the document holding `image` hands its hooks now (no document
// holding it: none keeps a state for it).
inline orb::ViewContext ContextOf(ImageState* image) {
  COrbalonDoc* doc = DocumentOf(image);
  COrbalonView* view = doc ? doc->View() : nullptr;
  return orb::ContextOf(image, view ? view->Versions().Find(image) : nullptr);
}

// A context read afresh each time it is used, for a test that keeps one across drags and
// repaints that change what the view shows.
struct LiveContext {
  ImageState* image = nullptr;
  operator orb::ViewContext() const { return ContextOf(image); }
  PixelRect Region() const { return ContextOf(image).Region(); }
  orb::Point ToImage(orb::Point client) const { return ContextOf(image).ToImage(client); }
  orb::Point ToClient(orb::Point imagePoint) const { return ContextOf(image).ToClient(imagePoint); }
  int32_t Zoom() const { return ContextOf(image).Zoom(); }
  orb::Rect Drawing() const { return ContextOf(image).Drawing(); }
};

}  // namespace orbtest
