// The view side of ViewContext: the tools' view hooks see the view only through that value,
// and the view fills it from the state it keeps of its working version.
#pragma once

#include "engine/ImageState.h"
#include "engine/ViewState.h"
#include "tools/ToolViewHooks.h"

namespace orb {

// What the view's `state` of `image` tells the hooks; a null `state`: no view keeps one.
inline ViewContext ContextOf(ImageState* image, const ViewState* state) {
  ViewContext context(image);
  if (image && state) {
    context.shown = true;
    context.region = state->region;
    context.clientRect = state->clientRect;
    context.fitScale = state->fitScale;
  }
  return context;
}

}  // namespace orb
