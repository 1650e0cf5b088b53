#include "app/Scheduler.h"

namespace tarvik {

namespace {

// Often enough that a start at a full minute comes within seconds of it.
constexpr int kCheckIntervalMs = 10000;

}  // namespace

bool TSchedule::Covers(const QDateTime& AMoment) const {
  if (!Enabled) return false;
  const QTime now = AMoment.time();
  const QDate today = AMoment.date();
  if (StartAt == StopAt) return (Days & DayBit(today.dayOfWeek())) != 0;
  if (StartAt < StopAt)
    return (Days & DayBit(today.dayOfWeek())) != 0 && now >= StartAt && now < StopAt;
  // Hours that run over midnight belong to the day they began on.
  if (now >= StartAt) return (Days & DayBit(today.dayOfWeek())) != 0;
  return now < StopAt && (Days & DayBit(today.addDays(-1).dayOfWeek())) != 0;
}

TScheduler::TScheduler(TClock AClock, QObject* AParent)
    : QObject(AParent), FClock(std::move(AClock)) {
  FTimer.setInterval(kCheckIntervalMs);
  connect(&FTimer, &QTimer::timeout, this, &TScheduler::Check);
}

void TScheduler::SetSchedule(const TSchedule& ASchedule) {
  FSchedule = ASchedule;
  if (FSchedule.Enabled)
    FTimer.start();
  else
    FTimer.stop();
  Check();
}

// Only the edges act: a queue the user stopped inside the hours stays stopped until the next
// hours begin, and one started outside them is not stopped.
void TScheduler::Check() {
  const bool inside = FSchedule.Covers(FClock());
  if (inside == FInside) return;
  FInside = inside;
  if (inside)
    emit HoursBegan();
  else
    emit HoursEnded();
}

}  // namespace tarvik
