// The question the window asks when a download's local file is there already and Tarvik did
// not make it: replace the file, keep it and save the download under a free name, or skip the
// download. The user may give the same answer for the rest of the files found existing.
#pragma once

#include <QDialog>
#include <QString>

#include "control/ksMultiDownLoader.h"

class QCheckBox;

namespace tarvik {

class TFileExistsDialog : public QDialog {
  Q_OBJECT

 public:
  // AFreeName is where Rename saves the download.
  TFileExistsDialog(const QString& AFileName, const QString& AFreeName, QWidget* AParent);

  // The button pressed; faSkip when the dialog was closed without an answer, which leaves the
  // file alone.
  TksFileExistsAction Action() const { return FAction; }
  // Whether the answer stands for every further file found existing.
  bool ForRest() const;

 private:
  void Answer(TksFileExistsAction AAction);

  TksFileExistsAction FAction = faSkip;
  QCheckBox* chkForRest = nullptr;
};

}  // namespace tarvik
