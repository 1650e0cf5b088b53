/*
 * Shows one line edit per kind, in the order of Kinds, each filled with that kind's extensions.
 * Folders copies the given folders and writes each edit's text back, so the enabled flag passes
 * through unchanged. Folders reads the edits whether the dialog was accepted or not.
 */
#include "app/KindFoldersDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarvik {

TKindFoldersDialog::TKindFoldersDialog(const TKindFolders& AFolders, QWidget* AParent)
    : QDialog(AParent), FFolders(AFolders) {
  setObjectName(QStringLiteral("KindFoldersDialog"));
  setWindowTitle(QStringLiteral("Folders by Kind"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("A download goes into the folder of its kind under the "
                                          "Output Folder; a name with none of these endings "
                                          "goes into \"%1\".")
                               .arg(QLatin1String(kOtherKind)),
                           this);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* form = new QFormLayout;
  // FEdits is filled in the same order as FFolders.Kinds(); Folders relies on that to pair edit i
  // with kind i.
  for (const TKindFolder& kind : FFolders.Kinds()) {
    auto* edit = new QLineEdit(kind.Extensions.join(QLatin1Char(' ')), this);
    edit->setObjectName(QStringLiteral("edtKind") + kind.Name);
    form->addRow(kind.Name, edit);
    FEdits << edit;
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(520, sizeHint().height());
}

TKindFolders TKindFoldersDialog::Folders() const {
  TKindFolders folders = FFolders;
  for (int i = 0; i < FEdits.size(); ++i)
    folders.SetExtensions(FFolders.Kinds()[i].Name, FEdits[i]->text());
  return folders;
}

}  // namespace tarvik
