/*
 * Builds the existing-file question: an icon beside two plain labels and a check box, above three
 * buttons that each record their action through Answer and accept the dialog. Since every button
 * accepts, a Rejected result comes only from closing the dialog some other way, such as Escape.
 * Action then keeps its initial faSkip, and ForRest is false whatever the box shows. The caller
 * reads Action and ForRest after exec returns.
 */
#include "app/FileExistsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tarvik {

namespace {

constexpr int kIconSize = 32;
// Wide enough for a long file name to wrap into a few lines rather than many.
constexpr int kTextWidth = 420;

// File names may hold anything, markup included: every text here is plain.
QLabel* PlainLabel(const QString& AText, QWidget* AParent) {
  auto* label = new QLabel(AText, AParent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setMinimumWidth(kTextWidth);
  return label;
}

}  // namespace

TFileExistsDialog::TFileExistsDialog(const QString& AFileName, const QString& AFreeName,
                                     QWidget* AParent)
    : QDialog(AParent) {
  setObjectName(QStringLiteral("FileExistsDialog"));
  setWindowTitle(QStringLiteral("File exists"));
  const QFileInfo file(AFileName);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()
                      ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                      .pixmap(kIconSize, kIconSize));
  icon->setAlignment(Qt::AlignTop);
  // The folder comes from absolutePath, so a relative AFileName is shown with its folder resolved
  // against the current directory.
  auto* question = PlainLabel(QStringLiteral("%1 is already in %2, and Tarvik did not download it.")
                                  .arg(file.fileName(), file.absolutePath()),
                              this);
  question->setObjectName(QStringLiteral("lblQuestion"));
  // Only the name part of AFreeName is shown, not its folder.
  auto* choices = PlainLabel(
      QStringLiteral("Replace it with the download, keep it and save the download as %1, or "
                     "skip this download?")
          .arg(QFileInfo(AFreeName).fileName()),
      this);
  choices->setObjectName(QStringLiteral("lblChoices"));
  chkForRest = new QCheckBox(QStringLiteral("Do the same for the rest"), this);
  chkForRest->setObjectName(QStringLiteral("chkForRest"));

  auto* buttons = new QDialogButtonBox(this);
  // Each button's clicked slot captures its own AAction by value, so the action outlives this
  // call. Capturing buttons by reference holds only while the constructor runs.
  const auto addButton = [&](const char* AName, const QString& AText,
                             QDialogButtonBox::ButtonRole ARole, TksFileExistsAction AAction) {
    QPushButton* button = buttons->addButton(AText, ARole);
    button->setObjectName(QLatin1String(AName));
    connect(button, &QPushButton::clicked, this, [this, AAction] { Answer(AAction); });
    return button;
  };
  // The roles decide where the box places each button; even Skip, with RejectRole, accepts through
  // Answer.
  addButton("btnReplace", QStringLiteral("Replace"), QDialogButtonBox::DestructiveRole, faReplace);
  // Enter keeps the user's file and still downloads.
  addButton("btnRename", QStringLiteral("Rename"), QDialogButtonBox::AcceptRole, faRename)
      ->setDefault(true);
  addButton("btnSkip", QStringLiteral("Skip"), QDialogButtonBox::RejectRole, faSkip);

  auto* text = new QVBoxLayout;
  text->addWidget(question);
  text->addWidget(choices);
  text->addSpacing(6);
  text->addWidget(chkForRest);
  auto* body = new QHBoxLayout;
  body->addWidget(icon);
  body->addSpacing(8);
  body->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addWidget(buttons);
  // A fixed size holds the dialog to its size hint, so the labels' minimum width sets the width
  // and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFileExistsDialog::ForRest() const {
  // A dialog closed without a button is Rejected, so a ticked box then counts for nothing.
  return result() == Accepted && chkForRest->isChecked();
}

void TFileExistsDialog::Answer(TksFileExistsAction AAction) {
  // FAction is set before accept, so it is already in place when exec returns to the caller.
  FAction = AAction;
  accept();
}

}  // namespace tarvik
