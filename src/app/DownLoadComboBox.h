// The priority selector of the details page: a drop-down list that tells when its list closes,
// so that picking the entry that was already selected still counts as a choice.
#pragma once

#include <QComboBox>

#include "platform/Classes.h"

namespace tarvik {

class TDownLoadComboBox : public QComboBox, public TObject {
  Q_OBJECT

 public:
  explicit TDownLoadComboBox(QWidget* AParent = nullptr) : QComboBox(AParent) {}

  const TNotifyEvent& OnCloseUp() const { return FOnCloseUp; }
  void SetOnCloseUp(TNotifyEvent AEvent) { FOnCloseUp = std::move(AEvent); }

  // Closes the list as the base does, then raises OnCloseUp.
  void hidePopup() override;

 private:
  TNotifyEvent FOnCloseUp;
};

}  // namespace tarvik
