/*
 * Shows the rejected lines read-only, one to a row, under a fixed explanation, with a single OK
 * button that accepts the dialog; the object names let findChild lookups reach the dialog and its
 * text box.
 */
#include "app/UrlListDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarvik {

TUrlListDialog::TUrlListDialog(const QStringList& ARejectedLines, QWidget* AParent)
    : QDialog(AParent) {
  setObjectName(QStringLiteral("UrlListDialog"));
  setWindowTitle(QStringLiteral("Lines not added"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(
      QStringLiteral("These lines are not http, https or ftp addresses and were not added:"), this);
  label->setWordWrap(true);
  layout->addWidget(label);
  memLines = new QPlainTextEdit(this);
  memLines->setObjectName(QStringLiteral("memLines"));
  memLines->setReadOnly(true);
  // Without wrapping, a long rejected line stays on one row and scrolls sideways instead of
  // looking like several lines.
  memLines->setLineWrapMode(QPlainTextEdit::NoWrap);
  memLines->setPlainText(ARejectedLines.join(QLatin1Char('\n')));
  layout->addWidget(memLines);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(480, 240);
}

}  // namespace tarvik
