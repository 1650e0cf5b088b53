// The extension lists of the folders by kind, one line a kind, for the user to change.
#pragma once

#include <QDialog>
#include <QList>

#include "app/KindFolders.h"

class QLineEdit;

namespace tarvik {

class TKindFoldersDialog : public QDialog {
  Q_OBJECT

 public:
  TKindFoldersDialog(const TKindFolders& AFolders, QWidget* AParent = nullptr);

  // The lists as they stand in the dialog.
  TKindFolders Folders() const;

 private:
  TKindFolders FFolders;
  QList<QLineEdit*> FEdits;
};

}  // namespace tarvik
