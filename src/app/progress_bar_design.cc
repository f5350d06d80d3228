#include "app/progress_bar_design.h"

#include "ui/bevel.h"
#include "ui/progress_bar.h"

namespace atualiza::app {

void ApplyProgressBarDesign(ui::TPxProgressBar& bar) {
  bar.BeginLoading();
  bar.SetBounds(0, 201, 484, 16);
  bar.SetStep(2);
  bar.SetPosition(0);
  // One lowered ring of one pixel: shadow on the top and left, highlight on the right and bottom.
  ui::TPxBevel& bevel = bar.Bevel();
  bevel.BeginChange();
  bevel.SetInnerShadow(ui::clBtnShadow);
  bevel.SetInnerHighlight(ui::clBtnHighlight);
  bevel.SetInnerWidth(1);
  bevel.SetInnerStyle(ui::bsNone);
  bevel.SetInnerSpace(0);
  bevel.SetInnerColor(ui::clBtnFace);
  bevel.SetOuterShadow(ui::clBtnShadow);
  bevel.SetOuterHighlight(ui::clBtnHighlight);
  bevel.SetOuterStyle(ui::bsLowered);
  bevel.SetOuterOutline(ui::osNone);
  bevel.EndChange();
  bar.Loaded();
}

}  // namespace atualiza::app
