// The QApplication of a test binary whose tests build widgets. Include it in one source file of
// the binary: the shared test main has chosen the platform by then (offscreen without a display)
// and the application lives for the whole run.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <memory>

namespace tarvik::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    // Fusion is the style the program runs with; the same style keeps sizes comparable.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
  }
  void TearDown() override { FApplication.reset(); }

 private:
  int FArgc = 1;
  char FName[16] = "tarvik-test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace tarvik::test
