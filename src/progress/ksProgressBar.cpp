/*
 * Paints a progress bar for a resource state: a frame, a background, and bands for the total bytes
 * processed and for each segment, coloured by status. TksDrawColors holds a scheme's colours or
 * hand-set ones and tells the owning bar on every change. Setting any colour by hand switches the
 * scheme to csSchemeCustom, and the *Stored checks report which colours differ from the scheme.
 * The bar takes its state from an OnPaint handler or else from the notifier's last-changed item,
 * renders into an offscreen image and copies it out. Each piece first goes to OnCustomDraw, which
 * may mark it handled to replace the default painting.
 */
#include "progress/ksProgressBar.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>

#include "control/ksMultiDC.h"

namespace tarvik {

namespace {

// One scheme row: background, frame, and a colour per process status for segment bands and for the
// total band.
struct TksSchemeColors {
  TColor BackGround;
  TColor Frame;
  TksStatusColor Items;
  TksStatusColor Total;
};

// Indexed by TksColorScheme; csSchemeCustom has no colours of its own and is never loaded.
constexpr std::array<TksSchemeColors, csScheme3 + 1> kSchemes = {{
    {},
    {RGB(255, 255, 255),
     RGB(0, 0, 255),
     {RGB(0, 0, 255), RGB(0, 0, 255), RGB(255, 0, 0), RGB(255, 255, 0), RGB(0, 0, 255),
      RGB(0, 0, 255)},
     {RGB(0, 128, 0), RGB(0, 128, 0), RGB(255, 0, 0), RGB(255, 255, 0), RGB(0, 128, 0),
      RGB(0, 128, 0)}},
    {RGB(255, 251, 240),
     RGB(166, 202, 240),
     {RGB(166, 202, 240), RGB(166, 202, 240), RGB(192, 192, 192), RGB(192, 192, 192),
      RGB(166, 202, 240), RGB(166, 202, 240)},
     {RGB(166, 202, 240), RGB(166, 202, 240), RGB(192, 192, 192), RGB(192, 192, 192),
      RGB(166, 202, 240), RGB(166, 202, 240)}},
    {RGB(0, 85, 229),
     RGB(20, 133, 41),
     {RGB(20, 133, 41), RGB(20, 133, 41), RGB(214, 13, 23), RGB(244, 197, 11), RGB(20, 133, 41),
      RGB(20, 133, 41)},
     {RGB(20, 101, 41), RGB(20, 101, 41), RGB(214, 13, 23), RGB(244, 197, 11), RGB(20, 101, 41),
      RGB(20, 101, 41)}},
}};

// Colours with any bit above this mask are left unchanged by ShiftColor.
constexpr TColor kPlainColorMask = 0x00FFFFFF;

bool HasOption(TksDrawPaintOptions AOptions, TksDrawPaintOption AOption) {
  return (AOptions & DrawPaintOptionBit(AOption)) != 0;
}

}  // namespace

// TColor keeps red in the low byte, green in the next and blue in the third; for example
// 0x00FF0000 gives pure blue.
QColor ColorToQColor(TColor AColor) {
  return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// Each channel moves by ADelta unless that would leave 0..255, in which case it keeps its value;
// for example RGB(240, 100, 0) shifted by 30 gives RGB(240, 130, 30).
TColor ShiftColor(TColor AColor, int ADelta) {
  if (AColor > kPlainColorMask) return AColor;
  TColor result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int channel = (AColor >> shift) & 0xFF;
    const int shifted = channel + ADelta;
    result |= ((shifted >= 0 && shifted <= 255) ? shifted : channel) << shift;
  }
  return result;
}

// Maps AValue out of ATotal onto AExtent pixels; for example extent 150, total 1000 and value 333
// give 49.95, which rounds to 50. A non-positive total gives 0, and the clamp keeps huge ratios
// inside int.
int ScaleValue(int AExtent, int64_t ATotal, int64_t AValue) {
  if (ATotal <= 0) return 0;
  // nearbyint rounds in the default mode, to nearest with halves to even.
  const double scaled =
      std::nearbyint(static_cast<double>(AValue) / static_cast<double>(ATotal) * AExtent);
  return static_cast<int>(
      std::clamp(scaled, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// TksStatusColors

void TksStatusColors::SetStatusColor(TksProcessStatus AStatus, TColor AColor) {
  // An unchanged colour neither repaints nor turns the scheme custom.
  if (FStatusColor[AStatus] == AColor) return;
  FStatusColor[AStatus] = AColor;
  if (FOwner) FOwner->ColorSetByHand();
}

// TksDrawColors

TksDrawColors::TksDrawColors(TksProgressBar* AOwner)
    : FOwner(AOwner),
      FItemColors(std::make_unique<TksStatusColors>(this)),
      FTotalColors(std::make_unique<TksStatusColors>(this)) {
  // Loaded directly: the owning bar is still being built and must not repaint yet.
  const TksSchemeColors& scheme = kSchemes[csScheme1];
  FScheme = csScheme1;
  FBackGround = scheme.BackGround;
  FFrame = scheme.Frame;
  FItemColors->FStatusColor = scheme.Items;
  FTotalColors->FStatusColor = scheme.Total;
}

// Copies the scheme along with the colours and calls Changed rather than ColorSetByHand, so a copy
// of a named scheme keeps that scheme's name.
void TksDrawColors::Assign(const TksDrawColors& ASource) {
  if (&ASource == this) return;
  FFrame = ASource.FFrame;
  FBackGround = ASource.FBackGround;
  FItemColors->FStatusColor = ASource.FItemColors->FStatusColor;
  FTotalColors->FStatusColor = ASource.FTotalColors->FStatusColor;
  FScheme = ASource.FScheme;
  Changed();
}

void TksDrawColors::SetBackGround(TColor AColor) {
  if (FBackGround == AColor) return;
  FBackGround = AColor;
  ColorSetByHand();
}

void TksDrawColors::SetFrame(TColor AColor) {
  if (FFrame == AColor) return;
  FFrame = AColor;
  ColorSetByHand();
}

void TksDrawColors::SetScheme(TksColorScheme AScheme) {
  // The custom row has no colours to load. Reselecting the current scheme does nothing, because
  // any hand edit would already have switched it to custom.
  if (AScheme == csSchemeCustom || AScheme == FScheme) return;
  const TksSchemeColors& scheme = kSchemes[AScheme];
  FScheme = AScheme;
  FBackGround = scheme.BackGround;
  FFrame = scheme.Frame;
  FItemColors->FStatusColor = scheme.Items;
  FTotalColors->FStatusColor = scheme.Total;
  Changed();
}

void TksDrawColors::SetItemColors(const TksStatusColors& AColors) {
  if (FItemColors->FStatusColor == AColors.FStatusColor) return;
  FItemColors->FStatusColor = AColors.FStatusColor;
  ColorSetByHand();
}

void TksDrawColors::SetTotalColors(const TksStatusColors& AColors) {
  if (FTotalColors->FStatusColor == AColors.FStatusColor) return;
  FTotalColors->FStatusColor = AColors.FStatusColor;
  ColorSetByHand();
}

// A colour needs storing whenever the scheme is custom; otherwise only when it differs from the
// scheme's row.
bool TksDrawColors::BackGroundStored() const {
  return FScheme == csSchemeCustom || FBackGround != kSchemes[FScheme].BackGround;
}

bool TksDrawColors::FrameStored() const {
  return FScheme == csSchemeCustom || FFrame != kSchemes[FScheme].Frame;
}

bool TksDrawColors::ItemColorsStored() const {
  return FScheme == csSchemeCustom || FItemColors->FStatusColor != kSchemes[FScheme].Items;
}

bool TksDrawColors::TotalColorsStored() const {
  return FScheme == csSchemeCustom || FTotalColors->FStatusColor != kSchemes[FScheme].Total;
}

// Every hand edit comes through here, which is what keeps the *Stored checks and SetScheme's
// shortcut consistent.
void TksDrawColors::ColorSetByHand() {
  FScheme = csSchemeCustom;
  Changed();
}

void TksDrawColors::Changed() {
  if (FOwner) FOwner->Changed();
}

// TksProgressBarNotifier

// Listens to the bar's control: the item whose segments changed last becomes the bar's item.
class TksProgressBarNotifier : public TksControlNotifier {
 public:
  TksProgressBarNotifier(TksCustomInternetControl* AControl, TksProgressBar* AProgressBar)
      : TksControlNotifier(AControl), FProgressBar(AProgressBar) {
    assert(AProgressBar && "a progress bar notifier serves a bar");
  }

  // Every state change of any item repaints the bar, and that item becomes the one shown.
  void ResourceStateChanged(TksInternetItem* Item) override {
    FLastItem = Item;
    FProgressBar->Changed();
  }

  // Clearing the pointer keeps GetLastItemState from handing out a deleted item's state.
  void ItemDeleted(TksInternetItem* Item) override {
    if (Item == FLastItem) FLastItem = nullptr;
    TksControlNotifier::ItemDeleted(Item);
  }

  TksResourceStateList* GetLastItemState() const {
    return FLastItem ? &FLastItem->ResourceState() : nullptr;
  }

 private:
  TksProgressBar* FProgressBar;
  TksInternetItem* FLastItem = nullptr;
};

// TksProgressBar

TksProgressBar::TksProgressBar(QWidget* AParent)
    : QWidget(AParent), TComponent(nullptr), FColors(std::make_unique<TksDrawColors>(this)) {
  // Every pixel is painted by Draw, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The default height follows the style's scroll bar thickness.
  resize(150, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

TksProgressBar::~TksProgressBar() {
  // Marked as destroying first, so Changed called during teardown neither repaints nor fires
  // OnChanged. Detaching then drops the notifier and the free-notification link.
  Destroying();
  SetInternetControl(nullptr);
  FColors.reset();
}

void TksProgressBar::SetOptions(TksDrawPaintOptions AOptions) {
  if (FOptions == AOptions) return;
  FOptions = AOptions;
  Changed();
}

void TksProgressBar::SetOrientation(TksDrawOrientation AOrientation) {
  if (FOrientation == AOrientation) return;
  FOrientation = AOrientation;
  Changed();
}

void TksProgressBar::SetStyle(TksDrawStyle AStyle) {
  if (FStyle == AStyle) return;
  FStyle = AStyle;
  Changed();
}

void TksProgressBar::SetBorderStyle(TksBorderStyle ABorderStyle) {
  if (FBorderStyle == ABorderStyle) return;
  FBorderStyle = ABorderStyle;
  Changed();
}

void TksProgressBar::SetColors(const TksDrawColors& AColors) {
  FColors->Assign(AColors);
}

void TksProgressBar::SetProgressSplit(int AProgressSplit) {
  // Values outside 0..100 are ignored without notice.
  if (AProgressSplit < 0 || AProgressSplit > 100 || AProgressSplit == FProgressSplit) return;
  FProgressSplit = AProgressSplit;
  Changed();
}

// The old control's link and notifier go before the switch. The new link is made before the
// notifier, so the bar hears of the control's removal.
void TksProgressBar::SetInternetControl(TksCustomInternetControl* AControl) {
  if (AControl == FInternetControl) return;
  if (FInternetControl) RemoveFreeNotification(FInternetControl);
  FNotifier.reset();
  FInternetControl = AControl;
  if (!FInternetControl) return;
  FreeNotification(FInternetControl);
  FNotifier = std::make_unique<TksProgressBarNotifier>(FInternetControl, this);
}

void TksProgressBar::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // The notifier unregisters from the control while it still exists.
  if (AOperation == TOperation::opRemove && AComponent == FInternetControl) {
    FNotifier.reset();
    FInternetControl = nullptr;
  }
}

void TksProgressBar::Changed() {
  if (IsDestroying()) return;
  // Repaints only when shown and not loading, yet OnChanged still fires while hidden or loading.
  if (!IsLoading() && isVisible()) repaint();
  DoChanged();
}

void TksProgressBar::DoChanged() {
  if (FOnChanged) FOnChanged(this);
}

// The handler may set AState to supply the state to draw; one left null falls back to the
// notifier's item.
void TksProgressBar::DoPaint(TksResourceStateList*& AState) {
  if (FOnPaint) FOnPaint(this, AState);
}

void TksProgressBar::DoCustomDraw(TksProgressBarItemType AItemType, QPainter& ACanvas,
                                  const QRect& ARect, TColor AColor, bool& Handled) {
  if (FOnCustomDraw) FOnCustomDraw(this, AItemType, ACanvas, ARect, AColor, Handled);
}

void TksProgressBar::paintEvent(QPaintEvent*) {
  if (IsLoading()) return;
  TksResourceStateList* state = nullptr;
  DoPaint(state);
  // With no state from either source, only the frame and background are drawn.
  if (!state && FNotifier) state = FNotifier->GetLastItemState();
  QPainter painter(this);
  Draw(state, painter, rect());
}

void TksProgressBar::Draw(TksResourceStateList* AState, QPainter& ACanvas, const QRect& ARect) {
  // An empty rectangle draws nothing. Otherwise the picture is finished offscreen and reaches the
  // widget in one copy.
  if (ARect.width() <= 0 || ARect.height() <= 0) return;
  QImage picture(ARect.size(), QImage::Format_RGB32);
  {
    QPainter surface(&picture);
    // Edges are relative to the image, and Right and Bottom are exclusive, as the frame's last row
    // at Bottom - 1 shows.
    TEdges R{0, 0, ARect.width(), ARect.height()};
    if (FBorderStyle == bsFrame) {
      DrawFrame(surface, R);
      // Bands and background sit one pixel inside the frame on every side.
      R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    }
    DrawBackground(surface, R);
    // A zero resource size draws no bands, so no band scales by a zero total.
    if (AState && AState->ResourceSize() > 0) DrawBands(surface, *AState, R);
  }
  ACanvas.drawImage(ARect.topLeft(), picture);
}

TksProgressBar::TEdges TksProgressBar::TEdges::Intersected(const TEdges& AOther) const {
  return {std::max(Left, AOther.Left), std::max(Top, AOther.Top), std::min(Right, AOther.Right),
          std::min(Bottom, AOther.Bottom)};
}

// Draws one-pixel lines along all four edges in the frame colour.
void TksProgressBar::DrawFrame(QPainter& ACanvas, const TEdges& R) {
  bool handled = false;
  DoCustomDraw(gitFrame, ACanvas, R.ToQRect(), FColors->Frame(), handled);
  if (handled) return;
  const QColor color = ColorToQColor(FColors->Frame());
  ACanvas.fillRect(QRect(R.Left, R.Top, R.Width(), 1), color);
  ACanvas.fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), color);
  ACanvas.fillRect(QRect(R.Left, R.Top, 1, R.Height()), color);
  ACanvas.fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), color);
}

void TksProgressBar::DrawBackground(QPainter& ACanvas, const TEdges& R) {
  bool handled = false;
  DoCustomDraw(gitBackGround, ACanvas, R.ToQRect(), FColors->BackGround(), handled);
  // The handler sees the rectangle even when it is empty; default filling skips an empty one.
  if (!handled && !R.IsEmpty()) ACanvas.fillRect(R.ToQRect(), ColorToQColor(FColors->BackGround()));
}

void TksProgressBar::DrawBands(QPainter& ACanvas, const TksResourceStateList& AState,
                               const TEdges& R) {
  const bool drawTotal = HasOption(FOptions, dpDrawTotal);
  const bool drawItems = HasOption(FOptions, dpDrawItems);
  TEdges B = R;
  if (drawItems) {
    // The items' share is scaled from the far edge's coordinate; it never reaches past the
    // near edge, where the frame is.
    if (FOrientation == doHorisontal)
      B.Bottom = std::max(R.Top, R.Bottom - ScaleValue(R.Bottom, 100, 100 - FProgressSplit));
    else
      B.Right = std::max(R.Left, R.Right - ScaleValue(R.Right, 100, 100 - FProgressSplit));
  }
  // Without the total the items use the whole area; without the items, B stays R and the total
  // does.
  TEdges itemsBand = R;
  if (drawTotal) {
    DrawTotal(ACanvas, AState, B);
    if (FOrientation == doHorisontal)
      itemsBand.Top = B.Bottom;
    else
      itemsBand.Left = B.Right;
  }
  if (drawItems) DrawItems(ACanvas, AState, itemsBand);
}

void TksProgressBar::DrawTotal(QPainter& ACanvas, const TksResourceStateList& AState,
                               const TEdges& ABand) {
  TEdges W = ABand;
  if (FOrientation == doHorisontal) {
    // For example, width 100, size 1000 and 505 bytes processed give 50.5, rounded to 50. One more
    // pixel is added unless the band's end is reached, giving 51; a vertical total fills upward
    // from the bottom.
    const int e = ScaleValue(ABand.Width(), AState.ResourceSize(), AState.BytesProceed());
    W.Right = ABand.Left + e;
    if (e != 0 && W.Right != ABand.Right) ++W.Right;
  } else {
    const int e = ScaleValue(ABand.Height(), AState.ResourceSize(), AState.BytesProceed());
    W.Top = ABand.Bottom - e;
    if (e != 0 && W.Top != ABand.Top) --W.Top;
  }
  // The total band takes its colour from the state's last status.
  DrawPart(ACanvas, gitProcessTotal, W, ABand,
           FColors->TotalColors().StatusColor(AState.LastStatus()));
}

void TksProgressBar::DrawItems(QPainter& ACanvas, const TksResourceStateList& AState,
                               const TEdges& ABand) {
  // Segments are drawn in list order, so a later one paints over an earlier one where they
  // overlap.
  for (int i = 0; i < AState.Count(); ++i)
    DrawItem(ACanvas, *AState.Items(i), AState.ResourceSize(), ABand);
}

void TksProgressBar::DrawItem(QPainter& ACanvas, const TksResourceStateItem& ASegment,
                              int64_t AResourceSize, const TEdges& ABand) {
  TEdges W = ABand;
  if (FOrientation == doHorisontal) {
    // For example, width 200, size 1000, a position of 500 and 250 bytes processed start the
    // segment 100 pixels in and make it 50 wide, plus the extra pixel.
    const int s = ScaleValue(ABand.Width(), AResourceSize, ASegment.ResourcePos());
    W.Left = ABand.Left + s;
    const int p = ScaleValue(ABand.Width(), AResourceSize, ASegment.BytesProceed());
    W.Right = W.Left + p;
    if (p != 0 && W.Right != ABand.Right) ++W.Right;
  } else {
    const int s = ScaleValue(ABand.Height(), AResourceSize, ASegment.ResourcePos());
    W.Bottom = ABand.Bottom - s;
    const int p = ScaleValue(ABand.Height(), AResourceSize, ASegment.BytesProceed());
    W.Top = W.Bottom - p;
    if (p != 0 && W.Top != ABand.Top) --W.Top;
  }
  DrawPart(ACanvas, gitProcessItem, W, ABand, FColors->ItemColors().StatusColor(ASegment.Status()));
}

void TksProgressBar::DrawPart(QPainter& ACanvas, TksProgressBarItemType AItemType, const TEdges& W,
                              const TEdges& ABand, TColor AColor) {
  // Clipping happens before the handler, so custom drawing gets the same rectangle the default bar
  // would fill.
  const TEdges part = W.Intersected(ABand);
  bool handled = false;
  DoCustomDraw(AItemType, ACanvas, part.ToQRect(), AColor, handled);
  if (!handled) DrawBar(ACanvas, part, AColor);
}

void TksProgressBar::DrawBar(QPainter& ACanvas, const TEdges& W, TColor AColor) {
  // Strips across the bar, counted from its near edge (top, or left when vertical). In low
  // bars the strips overlap; none reaches outside the bar.
  const bool horizontal = FOrientation == doHorisontal;
  const int nearEdge = horizontal ? W.Top : W.Left;
  const int farEdge = horizontal ? W.Bottom : W.Right;
  auto fillStrip = [&](int from, int to, TColor color) {
    TEdges strip =
        horizontal ? TEdges{W.Left, from, W.Right, to} : TEdges{from, W.Top, to, W.Bottom};
    strip = strip.Intersected(W);
    if (!strip.IsEmpty()) ACanvas.fillRect(strip.ToQRect(), ColorToQColor(color));
  };
  // Flat style, or a bar thinner than 3 pixels, gets one plain fill.
  if (FStyle == dsFlat || farEdge - nearEdge < 3) {
    fillStrip(nearEdge, farEdge, AColor);
    return;
  }
  // For a thickness of 10 from 0: rows 0-2 are lighter by 30, 2-4 lighter by 10, 8-10 darker by
  // 30, 6-8 darker by 10, and 4-6 plain. In thinner bars the darker strips, drawn later, cover the
  // lighter ones, and below 8 the plain middle is empty.
  fillStrip(nearEdge, nearEdge + 2, ShiftColor(AColor, 30));
  fillStrip(nearEdge + 2, nearEdge + 4, ShiftColor(AColor, 10));
  fillStrip(farEdge - 2, farEdge, ShiftColor(AColor, -30));
  fillStrip(farEdge - 4, farEdge - 2, ShiftColor(AColor, -10));
  fillStrip(nearEdge + 4, farEdge - 4, AColor);
}

}  // namespace tarvik
