// Helpers of the window's tests: waiting on Qt's event loop and finding controls by name.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tarvik::test {

// Serves events, without polling, until done() holds or timeoutMs passed; every change the
// tests wait for arrives as an event (the core's calls to the main thread wake the loop).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer deadline;
  // A coarse timer may fire up to 5% early, before the limit has passed; the loop would then
  // wait for an event that may never come.
  deadline.setTimerType(Qt::PreciseTimer);
  deadline.setSingleShot(true);
  deadline.start(timeoutMs);
  while (!done()) {
    if (clock.elapsed() >= timeoutMs) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

template <class Control>
Control* Child(const QWidget& window, const char* name) {
  auto* control = window.findChild<Control*>(QLatin1String(name));
  EXPECT_NE(control, nullptr) << "no control " << name;
  return control;
}

}  // namespace tarvik::test
