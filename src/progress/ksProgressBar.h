// The segmented progress bar: one picture of a download that shows the whole transfer (the
// "total" band, coloured by the item's overall status) and every segment at its own position in
// the file (the "items" band, each coloured by its own status). Draw paints the same picture into
// any rectangle of any painter, which is how the window's task list paints its Progress cells.
#pragma once

#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "control/ksMultiDC_ResourceState.h"
#include "platform/Classes.h"
#include "transfer/ksDC.h"

class QPainter;
class QColor;

namespace tarvik {

class TksProgressBar;
class TksDrawColors;
class TksCustomInternetControl;
class TksInternetItem;
class TksProgressBarNotifier;

// A colour as a 32-bit value: red in the low byte, then green, then blue. Values above
// 0x00FFFFFF are not plain colours (clNone is one of them).
using TColor = int32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;

constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}
// The plain colour of the three low bytes.
QColor ColorToQColor(TColor AColor);

// The colour with ADelta added to each of red, green and blue; a channel that would leave
// 0..255 keeps its value. Values that are not plain colours come back unchanged.
TColor ShiftColor(TColor AColor, int ADelta);

// AValue / ATotal of AExtent, rounded to the nearest integer, halves to the even neighbour.
int ScaleValue(int AExtent, int64_t ATotal, int64_t AValue);

enum TksDrawPaintOption { dpDrawTotal, dpDrawItems };
// Bit n is set when option n is in the set.
using TksDrawPaintOptions = uint32_t;
constexpr TksDrawPaintOptions DrawPaintOptionBit(TksDrawPaintOption AOption) {
  return 1u << AOption;
}

enum TksDrawOrientation { doHorisontal, doVertical };
enum TksDrawStyle { ds3D, dsFlat };
enum TksBorderStyle { bsNone, bsFrame };
enum TksColorScheme { csSchemeCustom, csScheme1, csScheme2, csScheme3 };
enum TksProgressBarItemType { gitFrame, gitBackGround, gitProcessTotal, gitProcessItem };

// One colour per status, indexed by TksProcessStatus.
using TksStatusColor = std::array<TColor, psTerminated + 1>;

// The six status colours of one band. Changing one makes the owner's scheme custom.
class TksStatusColors : public TObject {
 public:
  explicit TksStatusColors(TksDrawColors* AOwner) : FOwner(AOwner) {}
  TksStatusColors(const TksStatusColors&) = delete;
  TksStatusColors& operator=(const TksStatusColors&) = delete;

  TColor StatusColor(TksProcessStatus AStatus) const { return FStatusColor[AStatus]; }
  void SetStatusColor(TksProcessStatus AStatus, TColor AColor);

  TColor StatusUnknown() const { return StatusColor(psUnknown); }
  void SetStatusUnknown(TColor AColor) { SetStatusColor(psUnknown, AColor); }
  TColor StatusSuccess() const { return StatusColor(psSuccess); }
  void SetStatusSuccess(TColor AColor) { SetStatusColor(psSuccess, AColor); }
  TColor StatusFailed() const { return StatusColor(psFailed); }
  void SetStatusFailed(TColor AColor) { SetStatusColor(psFailed, AColor); }
  TColor StatusErrors() const { return StatusColor(psErrors); }
  void SetStatusErrors(TColor AColor) { SetStatusColor(psErrors, AColor); }
  TColor StatusProcess() const { return StatusColor(psProcess); }
  void SetStatusProcess(TColor AColor) { SetStatusColor(psProcess, AColor); }
  TColor StatusTerminated() const { return StatusColor(psTerminated); }
  void SetStatusTerminated(TColor AColor) { SetStatusColor(psTerminated, AColor); }

  const TksStatusColor& Colors() const { return FStatusColor; }

 private:
  friend class TksDrawColors;

  TksDrawColors* FOwner;
  TksStatusColor FStatusColor{};
};

// Every colour of a bar: background, frame and the status colours of both bands, loaded from
// one of three schemes or set one by one (which makes the scheme custom). Every change repaints
// the owning bar.
class TksDrawColors : public TObject {
 public:
  // AOwner may be none, for a set of colours handed to a bar's SetColors.
  explicit TksDrawColors(TksProgressBar* AOwner);
  TksDrawColors(const TksDrawColors&) = delete;
  TksDrawColors& operator=(const TksDrawColors&) = delete;

  // Copies frame, background, both status colour sets and the scheme.
  void Assign(const TksDrawColors& ASource);

  TColor BackGround() const { return FBackGround; }
  void SetBackGround(TColor AColor);
  TColor Frame() const { return FFrame; }
  void SetFrame(TColor AColor);
  TksColorScheme Scheme() const { return FScheme; }
  // Loads the scheme's colours; csSchemeCustom is ignored, as it has no colours of its own.
  void SetScheme(TksColorScheme AScheme);
  TksStatusColors& ItemColors() const { return *FItemColors; }
  void SetItemColors(const TksStatusColors& AColors);
  TksStatusColors& TotalColors() const { return *FTotalColors; }
  void SetTotalColors(const TksStatusColors& AColors);

  // Which colours a stored copy of the settings has to hold: those that differ from the
  // current scheme's (the scheme itself is always stored).
  bool BackGroundStored() const;
  bool FrameStored() const;
  bool ItemColorsStored() const;
  bool TotalColorsStored() const;

 private:
  friend class TksStatusColors;

  // A colour was set by hand: the scheme no longer describes the colours.
  void ColorSetByHand();
  void Changed();

  TksProgressBar* FOwner;
  TColor FBackGround = 0;
  TColor FFrame = 0;
  TksColorScheme FScheme = csSchemeCustom;
  std::unique_ptr<TksStatusColors> FItemColors;
  std::unique_ptr<TksStatusColors> FTotalColors;
};

// Lets the application paint one part itself; setting Handled keeps the bar from painting it.
// ACanvas is the off-screen surface the picture is composed in.
using TksProgressBarCustomDraw =
    std::function<void(TObject* Sender, TksProgressBarItemType AItemType, QPainter& ACanvas,
                       QRect ARect, TColor AColor, bool& Handled)>;
// Lets the application choose the state list the bar shows when it paints itself.
using TksProgressBarPaint = std::function<void(TObject* Sender, TksResourceStateList*& AState)>;

class TksProgressBar : public QWidget, public TComponent {
  Q_OBJECT

 public:
  explicit TksProgressBar(QWidget* AParent = nullptr);
  ~TksProgressBar() override;

  // Paints the picture of AState (may be none) into ARect of ACanvas with the bar's settings:
  // composed off-screen, then copied in one operation.
  void Draw(TksResourceStateList* AState, QPainter& ACanvas, const QRect& ARect);

  TksDrawPaintOptions Options() const { return FOptions; }
  void SetOptions(TksDrawPaintOptions AOptions);
  TksDrawOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TksDrawOrientation AOrientation);
  TksDrawStyle Style() const { return FStyle; }
  void SetStyle(TksDrawStyle AStyle);
  TksBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TksBorderStyle ABorderStyle);
  TksDrawColors& Colors() const { return *FColors; }
  // Copies the given colours.
  void SetColors(const TksDrawColors& AColors);
  // Percent of the picture given to the total band when both bands are drawn; only 0..100.
  int ProgressSplit() const { return FProgressSplit; }
  void SetProgressSplit(int AProgressSplit);
  // The control whose items the bar follows: it shows the item whose progress moved last.
  // Cleared when the control goes away; that control must still be whole when it sends its
  // free notification, since the bar's listener then leaves the control's list.
  TksCustomInternetControl* InternetControl() const { return FInternetControl; }
  void SetInternetControl(TksCustomInternetControl* AControl);

  const TNotifyEvent& OnChanged() const { return FOnChanged; }
  void SetOnChanged(TNotifyEvent AEvent) { FOnChanged = std::move(AEvent); }
  const TksProgressBarCustomDraw& OnCustomDraw() const { return FOnCustomDraw; }
  void SetOnCustomDraw(TksProgressBarCustomDraw AEvent) { FOnCustomDraw = std::move(AEvent); }
  const TksProgressBarPaint& OnPaint() const { return FOnPaint; }
  void SetOnPaint(TksProgressBarPaint AEvent) { FOnPaint = std::move(AEvent); }

  // Repaints at once, not at the next paint cycle, and raises OnChanged.
  virtual void Changed();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  virtual void DoChanged();
  virtual void DoPaint(TksResourceStateList*& AState);
  virtual void DoCustomDraw(TksProgressBarItemType AItemType, QPainter& ACanvas, const QRect& ARect,
                            TColor AColor, bool& Handled);

 private:
  // Edges as the drawing rules count them: Right and Bottom lie just outside the rectangle.
  struct TEdges {
    int Left, Top, Right, Bottom;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    TEdges Intersected(const TEdges& AOther) const;
  };

  void DrawFrame(QPainter& ACanvas, const TEdges& R);
  void DrawBackground(QPainter& ACanvas, const TEdges& R);
  void DrawBands(QPainter& ACanvas, const TksResourceStateList& AState, const TEdges& R);
  void DrawTotal(QPainter& ACanvas, const TksResourceStateList& AState, const TEdges& ABand);
  void DrawItems(QPainter& ACanvas, const TksResourceStateList& AState, const TEdges& ABand);
  void DrawItem(QPainter& ACanvas, const TksResourceStateItem& ASegment, int64_t AResourceSize,
                const TEdges& ABand);
  // Paints a part unless OnCustomDraw handled it. A bar never leaves its band, even when a
  // segment reports more bytes than the resource has.
  void DrawPart(QPainter& ACanvas, TksProgressBarItemType AItemType, const TEdges& W,
                const TEdges& ABand, TColor AColor);
  void DrawBar(QPainter& ACanvas, const TEdges& W, TColor AColor);

  TksDrawPaintOptions FOptions = DrawPaintOptionBit(dpDrawTotal) | DrawPaintOptionBit(dpDrawItems);
  TksDrawOrientation FOrientation = doHorisontal;
  TksDrawStyle FStyle = ds3D;
  TksBorderStyle FBorderStyle = bsFrame;
  std::unique_ptr<TksDrawColors> FColors;
  int FProgressSplit = 25;
  TksCustomInternetControl* FInternetControl = nullptr;
  std::unique_ptr<TksProgressBarNotifier> FNotifier;
  TNotifyEvent FOnChanged;
  TksProgressBarCustomDraw FOnCustomDraw;
  TksProgressBarPaint FOnPaint;
};

}  // namespace tarvik
