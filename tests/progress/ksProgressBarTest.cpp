/*
 * Tests the progress bar by drawing it into a QImage first filled with a colour the bar never
 * uses, then reading single rows or columns back as strings of letters. UseTellingColors gives the
 * frame, the background, the total band and the segment band distinct flat colours, so every band
 * boundary shows in the letters. Fill builds the resource state that Draw renders, and Render
 * supplies the image and target rectangle. Further tests cover 3D shading, custom drawing, the
 * ShiftColor and ScaleValue helpers, colour schemes, change notifications, OnPaint, and the bar's
 * link to a download control.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "progress/ksProgressBar.h"
#include "support/QtTestApplication.h"

namespace tarvik {
namespace {

// The five colours are distinct, so Letter can tell every part apart; kUntouched marks pixels the
// bar left alone.
constexpr TColor kFrame = RGB(10, 10, 10);
constexpr TColor kBackGround = RGB(250, 250, 250);
constexpr TColor kTotal = RGB(0, 200, 0);
constexpr TColor kItem = RGB(200, 0, 0);
constexpr TColor kUntouched = RGB(1, 2, 3);

// Rebuilding the colour with RGB drops the alpha byte, so the result compares equal to the TColor
// constants above.
TColor PixelAt(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return RGB(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// One letter per pixel: F frame, . background, T total band, I items band, ~ not painted.
char Letter(TColor color) {
  // Any colour outside the five, such as a shaded one, maps to '?', so an unexpected paint makes
  // the compared string differ.
  switch (color) {
    case kFrame:
      return 'F';
    case kBackGround:
      return '.';
    case kTotal:
      return 'T';
    case kItem:
      return 'I';
    case kUntouched:
      return '~';
    default:
      return '?';
  }
}

std::string RowLetters(const QImage& image, int y) {
  std::string letters;
  for (int x = 0; x < image.width(); ++x) letters += Letter(PixelAt(image, x, y));
  return letters;
}

std::string ColumnLetters(const QImage& image, int x) {
  std::string letters;
  for (int y = 0; y < image.height(); ++y) letters += Letter(PixelAt(image, x, y));
  return letters;
}

// Flat bars in colours that tell the bands apart, whatever the status.
void UseTellingColors(TksProgressBar& bar) {
  // A standalone colour set is built and then copied into the bar with SetColors.
  TksDrawColors colors(nullptr);
  colors.SetFrame(kFrame);
  colors.SetBackGround(kBackGround);
  // Every status from psUnknown through psTerminated gets the same colour, so a band's letter
  // never depends on the status it shows.
  for (int status = psUnknown; status <= psTerminated; ++status) {
    colors.TotalColors().SetStatusColor(static_cast<TksProcessStatus>(status), kTotal);
    colors.ItemColors().SetStatusColor(static_cast<TksProcessStatus>(status), kItem);
  }
  bar.SetColors(colors);
  // Flat style keeps each band one solid colour; the 3D style would shade rows into '?'.
  bar.SetStyle(dsFlat);
}

QImage Render(TksProgressBar& bar, TksResourceStateList* state, QSize imageSize, QRect target) {
  QImage image(imageSize, QImage::Format_RGB32);
  image.fill(ColorToQColor(kUntouched));
  QPainter painter(&image);
  bar.Draw(state, painter, target);
  return image;
}

QImage Render(TksProgressBar& bar, TksResourceStateList* state, QSize size) {
  return Render(bar, state, size, QRect(QPoint(0, 0), size));
}

struct Segment {
  int64_t pos;
  int64_t done;
  TksProcessStatus status = psProcess;
};

// The resource size is set before the items are added. Each Segment gives an item's start byte,
// its bytes done and its status.
void Fill(TksResourceStateList& list, int64_t size, const std::vector<Segment>& segments) {
  list.SetResourceSize(size);
  for (const Segment& s : segments) {
    TksResourceStateItem* item = list.Add();
    item->SetResourcePos(s.pos);
    item->SetBytesProceed(s.done);
    item->SetStatus(s.status);
  }
}

constexpr TksDrawPaintOptions kBoth =
    DrawPaintOptionBit(dpDrawTotal) | DrawPaintOptionBit(dpDrawItems);

// The expected strings show the split: in a 16-row picture with a frame, the 14 inner rows go 6 to
// the total band and 8 to the segments, and without a frame the 16 rows go 8 and 8. Horizontal
// lengths follow ScaleValue plus one pixel for a band that stops short of the end. Half of 100
// over 20 inner pixels is 10, drawn as 11, and 30 of 1000 bytes is 1, drawn as 2. A segment that
// reaches or passes the end gets no extra pixel and is clipped at the frame.
TEST(ProgressBarDraw, BandsAndBars) {
  enum Line { kRow, kColumn };
  struct Case {
    const char* name;
    QSize picture;
    int64_t size;
    std::vector<Segment> segments;
    Line line;
    int at;
    std::string expected;
    int split = 50;
    TksDrawPaintOptions options = kBoth;
    TksDrawOrientation orientation = doHorisontal;
    TksBorderStyle border = bsFrame;
  };
  const std::vector<Case> cases = {
      {"16 pixels split 50: total rows 1-6, segments rows 7-14",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "FTTTTTTIIIIIIIIF"},
      {"split 0 gives the total band no height, the frame stays",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "FIIIIIIIIIIIIIIF",
       0},
      {"split 100 gives the segments no height",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "FTTTTTTTTTTTTTTF",
       100},
      {"total alone fills the picture",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "FTTTTTTTTTTTTTTF",
       50,
       DrawPaintOptionBit(dpDrawTotal)},
      {"segments alone fill the picture",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "FIIIIIIIIIIIIIIF",
       50,
       DrawPaintOptionBit(dpDrawItems)},
      {"without a frame the split counts whole pixels",
       {20, 16},
       100,
       {{0, 100}},
       kColumn,
       5,
       "TTTTTTTTIIIIIIII",
       50,
       kBoth,
       doHorisontal,
       bsNone},
      {"size 0 draws frame and background only",
       {20, 16},
       0,
       {{0, 100}},
       kColumn,
       5,
       "F..............F"},
      {"half done: the total gets one extra pixel",
       {22, 16},
       100,
       {{0, 50}},
       kRow,
       3,
       "FTTTTTTTTTTT.........F"},
      {"a segment of few bytes is two pixels wide",
       {22, 16},
       1000,
       {{500, 30}},
       kRow,
       10,
       "F..........II........F"},
      {"a segment that has done nothing paints nothing",
       {22, 16},
       1000,
       {{500, 0}},
       kRow,
       10,
       "F....................F"},
      {"a segment reaching the end gets no extra pixel",
       {22, 16},
       1000,
       {{500, 500}},
       kRow,
       10,
       "F..........IIIIIIIIIIF"},
      {"a segment past the end stays inside the frame",
       {22, 16},
       1000,
       {{500, 900}},
       kRow,
       10,
       "F..........IIIIIIIIIIF"},
      {"vertical: the total band is the left part",
       {16, 20},
       100,
       {{0, 100}},
       kRow,
       5,
       "FTTTTTTIIIIIIIIF",
       50,
       kBoth,
       doVertical},
      {"vertical: the total grows from the bottom",
       {16, 22},
       100,
       {{0, 50}},
       kColumn,
       3,
       "F.........TTTTTTTTTTTF",
       50,
       kBoth,
       doVertical},
      {"vertical: a segment sits at its position from the bottom",
       {16, 22},
       1000,
       {{250, 100}},
       kColumn,
       12,
       "F............III.....F",
       50,
       kBoth,
       doVertical},
  };
  // A fresh bar and list per case keep one case's settings from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksProgressBar bar;
    UseTellingColors(bar);
    bar.SetProgressSplit(c.split);
    bar.SetOptions(c.options);
    bar.SetOrientation(c.orientation);
    bar.SetBorderStyle(c.border);
    TksResourceStateList list;
    Fill(list, c.size, c.segments);
    const QImage image = Render(bar, &list, c.picture);
    // Each case reads back just one line, a row or a column chosen by the case.
    EXPECT_EQ(c.line == kRow ? RowLetters(image, c.at) : ColumnLetters(image, c.at), c.expected);
  }
}

// With no state the bar still paints its frame and background.
TEST(ProgressBarDraw, WithoutStateOnlyFrameAndBackground) {
  TksProgressBar bar;
  UseTellingColors(bar);
  const QImage image = Render(bar, nullptr, {6, 4});
  EXPECT_EQ(RowLetters(image, 0), "FFFFFF");
  EXPECT_EQ(RowLetters(image, 1), "F....F");
  EXPECT_EQ(RowLetters(image, 2), "F....F");
  EXPECT_EQ(RowLetters(image, 3), "FFFFFF");
}

// The target is 5 by 6 at (3,2); everything outside it must stay '~'. The 3 by 4 inner area splits
// 2 rows total and 2 rows segments.
TEST(ProgressBarDraw, PaintsOnlyItsRectangle) {
  TksProgressBar bar;
  UseTellingColors(bar);
  bar.SetProgressSplit(50);
  TksResourceStateList list;
  Fill(list, 100, {{0, 100}});
  const QImage image = Render(bar, &list, {10, 10}, QRect(3, 2, 5, 6));
  const std::vector<std::string> expected = {"~~~~~~~~~~", "~~~~~~~~~~", "~~~FFFFF~~", "~~~FTTTF~~",
                                             "~~~FTTTF~~", "~~~FIIIF~~", "~~~FIIIF~~", "~~~FFFFF~~",
                                             "~~~~~~~~~~", "~~~~~~~~~~"};
  for (int y = 0; y < 10; ++y) EXPECT_EQ(RowLetters(image, y), expected[y]) << "row " << y;
}

// Default colours apply here. With no border and the default split of 25, rows 0 to 3 of the 16
// hold the total band, so y=2 lands in the total band and y=12 in the segment band. The first
// segment covers x 0 to 49, the second 50 to 99.
TEST(ProgressBarDraw, ColoursFollowTheStatuses) {
  TksProgressBar bar;
  bar.SetStyle(dsFlat);
  bar.SetBorderStyle(bsNone);
  TksResourceStateList list;
  Fill(list, 100, {{0, 50, psSuccess}, {50, 50, psFailed}});
  const QImage image = Render(bar, &list, {100, 16});
  const TksDrawColors& colors = bar.Colors();
  // The total band takes the list's combined status: a failed segment outranks success.
  EXPECT_EQ(PixelAt(image, 10, 2), colors.TotalColors().StatusFailed());
  EXPECT_EQ(PixelAt(image, 10, 12), colors.ItemColors().StatusSuccess());
  EXPECT_EQ(PixelAt(image, 80, 12), colors.ItemColors().StatusFailed());
}

// With 12 rows and no border, the 3D total band shades two rows each at +30 and +10 on top, four
// base rows, and two rows each at -10 and -30 at the bottom.
TEST(ProgressBarDraw, ThreeDimensionalShading) {
  TksProgressBar bar;
  bar.SetBorderStyle(bsNone);
  bar.SetOptions(DrawPaintOptionBit(dpDrawTotal));
  const TColor c = RGB(100, 100, 100);
  bar.Colors().TotalColors().SetStatusProcess(c);
  TksResourceStateList list;
  Fill(list, 10, {{0, 10, psProcess}});
  const QImage image = Render(bar, &list, {4, 12});
  const std::vector<TColor> expected = {
      ShiftColor(c, 30),  ShiftColor(c, 30),  ShiftColor(c, 10),  ShiftColor(c, 10), c, c, c, c,
      ShiftColor(c, -10), ShiftColor(c, -10), ShiftColor(c, -30), ShiftColor(c, -30)};
  for (int y = 0; y < 12; ++y) EXPECT_EQ(PixelAt(image, 1, y), expected[y]) << "row " << y;
}

// With the default frame drawn, each case checks that the shading of a short bar never reaches the
// frame rows above or below it.
TEST(ProgressBarDraw, LowBarsStayFlatAndInsideTheirBand) {
  struct Case {
    const char* name;
    int height;
    std::vector<int> shifts;  // per row of the bar, the ShiftColor delta
  };
  const Case cases[] = {
      {"2 rows are flat", 2, {0, 0}},
      {"3 rows overlap inside the bar", 3, {-10, -30, -30}},
      {"5 rows overlap", 5, {30, -10, -10, -30, -30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksProgressBar bar;
    bar.SetOptions(DrawPaintOptionBit(dpDrawTotal));
    const TColor color = RGB(100, 100, 100);
    bar.Colors().TotalColors().SetStatusProcess(color);
    bar.Colors().SetFrame(kFrame);
    TksResourceStateList list;
    Fill(list, 10, {{0, 10, psProcess}});
    const QImage image = Render(bar, &list, {4, c.height + 2});
    EXPECT_EQ(PixelAt(image, 1, 0), kFrame);
    for (int row = 0; row < c.height; ++row)
      EXPECT_EQ(PixelAt(image, 1, row + 1), ShiftColor(color, c.shifts[row])) << "row " << row;
    EXPECT_EQ(PixelAt(image, 1, c.height + 1), kFrame);
  }
}

// The handler runs once per part, in the order frame, background, total, items, each time with
// handled false and that part's rectangle. Setting handled for the item part leaves that area as
// the handler painted it, here '~'.
TEST(ProgressBarDraw, CustomDrawReplacesParts) {
  TksProgressBar bar;
  UseTellingColors(bar);
  bar.SetProgressSplit(50);
  std::vector<std::pair<TksProgressBarItemType, QRect>> seen;
  bar.SetOnCustomDraw([&](TObject* sender, TksProgressBarItemType type, QPainter& canvas,
                          QRect rect, TColor color, bool& handled) {
    EXPECT_EQ(sender, static_cast<TObject*>(&bar));
    EXPECT_FALSE(handled);
    seen.emplace_back(type, rect);
    if (type == gitProcessItem) {
      canvas.fillRect(rect, ColorToQColor(kUntouched));
      handled = true;
    }
  });
  TksResourceStateList list;
  Fill(list, 100, {{0, 100}});
  const QImage image = Render(bar, &list, {20, 16});
  EXPECT_EQ(ColumnLetters(image, 5), "FTTTTTT~~~~~~~~F");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(gitFrame, QRect(0, 0, 20, 16)));
  EXPECT_EQ(seen[1], std::make_pair(gitBackGround, QRect(1, 1, 18, 14)));
  EXPECT_EQ(seen[2], std::make_pair(gitProcessTotal, QRect(1, 1, 18, 6)));
  EXPECT_EQ(seen[3], std::make_pair(gitProcessItem, QRect(1, 7, 18, 8)));
}

// Each channel is shifted on its own, and one that would leave 0 to 255 keeps its old value
// instead of being clamped, so 240+30 stays 240. For a system colour the top byte is dropped
// first: 0x05 in red plus 30 gives 35.
TEST(ProgressBarHelpers, ShiftColor) {
  struct Case {
    const char* name;
    TColor color;
    int delta;
    TColor expected;
  };
  const Case cases[] = {
      {"up: a channel that would pass 255 keeps its value", RGB(240, 10, 100), 30,
       RGB(240, 40, 130)},
      {"down: a channel that would pass 0 keeps its value", RGB(240, 10, 100), -30,
       RGB(210, 10, 70)},
      {"no colour comes back unchanged", clNone, 30, clNone},
      {"the largest plain colour is shifted", 0x00FFFFFF, -30, RGB(225, 225, 225)},
      {"a system colour counts as its low bytes", static_cast<TColor>(0x80000005), 30,
       RGB(35, 30, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShiftColor(c.color, c.delta), c.expected);
  }
}

// ScaleValue(value, total, pixels) is value*pixels/total with halves rounded to even: 7.5 gives 8
// and 6.5 gives 6. The 2^40 case gives 50, so large sizes scale without overflow.
TEST(ProgressBarHelpers, ScaleValueRoundsHalvesToEven) {
  EXPECT_EQ(ScaleValue(15, 100, 50), 8);
  EXPECT_EQ(ScaleValue(13, 100, 50), 6);
  EXPECT_EQ(ScaleValue(148, 1000, 4), 1);
  EXPECT_EQ(ScaleValue(148, 1000, 3), 0);
  EXPECT_EQ(ScaleValue(100, int64_t{1} << 40, int64_t{1} << 39), 50);
}

// Loading a scheme replaces every colour and notifies once. Asking for csSchemeCustom changes
// nothing and does not notify. Any colour set by hand switches the scheme to csSchemeCustom and
// notifies again.
TEST(ProgressBarColors, SchemesAndHandSetColours) {
  TksProgressBar bar;
  int changes = 0;
  bar.SetOnChanged([&](TObject*) { ++changes; });
  TksDrawColors& colors = bar.Colors();
  EXPECT_EQ(colors.Scheme(), csScheme1);
  EXPECT_FALSE(colors.BackGroundStored() || colors.FrameStored() || colors.ItemColorsStored() ||
               colors.TotalColorsStored());

  colors.SetScheme(csScheme3);
  EXPECT_EQ(colors.BackGround(), RGB(0, 85, 229));
  EXPECT_EQ(colors.Frame(), RGB(20, 133, 41));
  EXPECT_EQ(colors.ItemColors().StatusErrors(), RGB(244, 197, 11));
  EXPECT_EQ(colors.TotalColors().StatusSuccess(), RGB(20, 101, 41));
  EXPECT_EQ(changes, 1);

  colors.SetScheme(csSchemeCustom);
  EXPECT_EQ(colors.Scheme(), csScheme3);
  EXPECT_EQ(colors.BackGround(), RGB(0, 85, 229));
  EXPECT_EQ(changes, 1);

  colors.TotalColors().SetStatusFailed(RGB(1, 1, 1));
  EXPECT_EQ(colors.Scheme(), csSchemeCustom);
  EXPECT_EQ(changes, 2);

  colors.SetScheme(csScheme2);
  colors.ItemColors().SetStatusUnknown(RGB(1, 1, 1));
  EXPECT_EQ(colors.Scheme(), csSchemeCustom);
  EXPECT_EQ(changes, 4);

  // Only colours that differ from a loaded scheme are stored; once the scheme is custom, no
  // scheme can bring the colours back, so all of them are.
  colors.SetScheme(csScheme1);
  colors.SetFrame(RGB(9, 9, 9));
  colors.SetScheme(csScheme1);
  EXPECT_FALSE(colors.FrameStored());
  colors.ItemColors().SetStatusFailed(RGB(9, 9, 9));
  EXPECT_TRUE(colors.ItemColorsStored());
  EXPECT_TRUE(colors.BackGroundStored());
}

// The source carries a hand-set colour, so the copy comes out as csSchemeCustom, and the whole
// copy raises a single change.
TEST(ProgressBarColors, AssignCopiesEverything) {
  TksDrawColors source(nullptr);
  source.SetScheme(csScheme2);
  source.TotalColors().SetStatusProcess(RGB(7, 8, 9));
  TksProgressBar bar;
  int changes = 0;
  bar.SetOnChanged([&](TObject*) { ++changes; });
  bar.SetColors(source);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(bar.Colors().Scheme(), csSchemeCustom);
  EXPECT_EQ(bar.Colors().BackGround(), RGB(255, 251, 240));
  EXPECT_EQ(bar.Colors().TotalColors().Colors(), source.TotalColors().Colors());
  EXPECT_EQ(bar.Colors().ItemColors().Colors(), source.ItemColors().Colors());
}

// The default split is 25 and the width 150. Out-of-range splits and values equal to the current
// ones are ignored without a notification, so only the five real changes count.
TEST(ProgressBarSettings, ChangesRepaintAndNotify) {
  TksProgressBar bar;
  int changes = 0;
  bar.SetOnChanged([&](TObject* sender) {
    EXPECT_EQ(sender, static_cast<TObject*>(&bar));
    ++changes;
  });
  EXPECT_EQ(bar.ProgressSplit(), 25);
  EXPECT_EQ(bar.width(), 150);
  bar.SetProgressSplit(101);
  bar.SetProgressSplit(-1);
  bar.SetProgressSplit(25);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(bar.ProgressSplit(), 25);
  bar.SetProgressSplit(100);
  bar.SetOrientation(doVertical);
  bar.SetStyle(dsFlat);
  bar.SetBorderStyle(bsNone);
  bar.SetOptions(DrawPaintOptionBit(dpDrawItems));
  bar.SetOptions(DrawPaintOptionBit(dpDrawItems));
  EXPECT_EQ(changes, 5);
}

// The handler receives a null state and may point it at a list, which the bar then draws, as the
// grabbed image shows.
TEST(ProgressBarPaint, OnPaintChoosesTheState) {
  TksProgressBar bar;
  UseTellingColors(bar);
  bar.resize(20, 16);
  TksResourceStateList list;
  Fill(list, 100, {{0, 100}});
  bar.SetOnPaint([&](TObject*, TksResourceStateList*& state) {
    EXPECT_EQ(state, nullptr);
    state = &list;
  });
  bar.show();
  bar.SetProgressSplit(50);
  const QImage image = bar.grab().toImage();
  EXPECT_EQ(ColumnLetters(image, 5), "FTTTTTTIIIIIIIIF");
}

// A bar tied to a control shows the item whose segments changed last, repainted at once.
TEST(ProgressBarNotifier, FollowsTheLastChangedItem) {
  TksMultiDownLoader downLoader(nullptr);
  TksDownLoadItem* first = downLoader.DownLoadList().Add();
  TksDownLoadItem* second = downLoader.DownLoadList().Add();
  TksProgressBar bar;
  UseTellingColors(bar);
  bar.SetProgressSplit(50);
  bar.resize(20, 16);
  bar.show();
  int changes = 0;
  bar.SetOnChanged([&](TObject*) { ++changes; });
  // The bar now listens to the control's items and repaints as their resource states change.
  bar.SetInternetControl(&downLoader);
  EXPECT_EQ(bar.InternetControl(), &downLoader);

  first->ResourceState().Init(1, 100);
  first->ResourceState().UpdateProceed(first->ResourceState().Items(0), 100);
  second->ResourceState().Init(1, 100);
  EXPECT_GT(changes, 0);
  // The second item moved last and has done nothing yet.
  EXPECT_EQ(ColumnLetters(bar.grab().toImage(), 5), "F..............F");
  first->ResourceState().UpdateProceed(first->ResourceState().Items(0), 100);
  EXPECT_EQ(ColumnLetters(bar.grab().toImage(), 5), "FTTTTTTIIIIIIIIF");

  // Once its item is gone the bar shows no item.
  downLoader.DownLoadList().Delete(first->Index());
  EXPECT_EQ(ColumnLetters(bar.grab().toImage(), 5), "F..............F");

  // After unlinking, changes to the control's items no longer reach the bar.
  bar.SetInternetControl(nullptr);
  const int changesBefore = changes;
  second->ResourceState().UpdateProceed(second->ResourceState().Items(0), 50);
  EXPECT_EQ(changes, changesBefore);
}

// A control that goes first tells the bar while it is still whole: the bar's listener leaves the
// control's list of listeners then, and the bar goes on without a control.
TEST(ProgressBarNotifier, OutlivesItsControl) {
  TksProgressBar bar;
  UseTellingColors(bar);
  bar.SetProgressSplit(50);
  bar.resize(20, 16);
  bar.show();
  {
    TksMultiDownLoader downLoader(nullptr);
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    bar.SetInternetControl(&downLoader);
    item->ResourceState().Init(1, 100);
    item->ResourceState().UpdateProceed(item->ResourceState().Items(0), 100);
    EXPECT_EQ(ColumnLetters(bar.grab().toImage(), 5), "FTTTTTTIIIIIIIIF");
  }
  // Destroying the control at the end of the block cleared the bar's link, and the bar then draws
  // empty.
  EXPECT_EQ(bar.InternetControl(), nullptr);
  EXPECT_EQ(ColumnLetters(bar.grab().toImage(), 5), "F..............F");
}

}  // namespace
}  // namespace tarvik
