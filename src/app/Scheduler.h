// Starts the queue at a time of day and stops it at another, on the days the user chose, with
// a speed limit of its own for those hours. The clock is handed in, so that a test can move it.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QTime>
#include <QTimer>
#include <functional>

namespace tarvik {

// The days of the week as bits, Monday first (Qt's day 1).
inline constexpr unsigned kEveryDay = 0x7F;

struct TSchedule {
  bool Enabled = false;
  QTime StartAt{1, 0};
  // Equal to StartAt: the hours last the whole day. Earlier than StartAt: they end on the next
  // day.
  QTime StopAt{7, 0};
  unsigned Days = kEveryDay;
  // KiB a second while the hours last; 0 for the limit the user set for all hours.
  int SpeedLimitKiB = 0;

  static unsigned DayBit(int AQtDayOfWeek) { return 1u << (AQtDayOfWeek - 1); }
  // Whether the moment lies inside hours that began on a chosen day.
  bool Covers(const QDateTime& AMoment) const;
  bool operator==(const TSchedule&) const = default;
};

class TScheduler : public QObject {
  Q_OBJECT

 public:
  using TClock = std::function<QDateTime()>;

  explicit TScheduler(TClock AClock, QObject* AParent = nullptr);

  void SetClock(TClock AClock) { FClock = std::move(AClock); }
  void SetSchedule(const TSchedule& ASchedule);
  const TSchedule& Schedule() const { return FSchedule; }
  bool IsInsideHours() const { return FInside; }
  // Looks at the clock; the timer calls it, a test calls it after moving its clock.
  void Check();

 signals:
  // The hours began: start the queue and apply the limit.
  void HoursBegan();
  // The hours ended, or the schedule was switched off inside them: stop the queue and give back
  // the user's own limit.
  void HoursEnded();

 private:
  TClock FClock;
  TSchedule FSchedule;
  bool FInside = false;
  QTimer FTimer;
};

}  // namespace tarvik
