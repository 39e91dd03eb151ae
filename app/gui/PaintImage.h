// Puts a composed picture on the screen in a paint handler.
#pragma once

class wxDC;
class wxImage;

namespace orb::gui {

// Draws `image` at (x, y) in `dc` pixel for pixel. Through the toolkit's drawing context
// when the DC has one: a bitmap would first be copied into the toolkit's own picture
// format and then converted once more at every paint.
void PaintImage(wxDC& dc, const wxImage& image, int x, int y);

}  // namespace orb::gui
