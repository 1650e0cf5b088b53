// Tells the user which lines of a pasted or dropped block were not taken as downloads, so that
// none is lost without a word.
#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace tarvik {

class TUrlListDialog : public QDialog {
  Q_OBJECT

 public:
  TUrlListDialog(const QStringList& ARejectedLines, QWidget* AParent = nullptr);

 private:
  QPlainTextEdit* memLines = nullptr;
};

}  // namespace tarvik
