// A page of the view options sheet that shows its settings again each time it becomes the
// active page. Apart from the sheet (ViewPropSheet.h), so the pages need not know the sheet
// that holds them.
#pragma once

class CSheetPage {
 public:
  virtual ~CSheetPage() = default;
  virtual bool OnSetActive() = 0;
};
