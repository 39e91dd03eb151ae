/*
 * Draws an image into a DC through the DC's graphics context when it has one, else through a
 * bitmap made from it; an invalid image draws nothing.
 */
#include "app/gui/PaintImage.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>

namespace orb::gui {

void PaintImage(wxDC& dc, const wxImage& image, int x, int y) {
  if (!image.IsOk()) return;
  if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
    const wxGraphicsBitmap picture = gc->CreateBitmapFromImage(image);
    gc->DrawBitmap(picture, x, y, image.GetWidth(), image.GetHeight());
    return;
  }
  dc.DrawBitmap(wxBitmap(image), x, y);
}

}  // namespace orb::gui
