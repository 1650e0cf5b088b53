/*
 * Raises OnCloseUp after each closing of the drop-down list.
 */
#include "app/DownLoadComboBox.h"

namespace tarvik {

void TDownLoadComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (FOnCloseUp) FOnCloseUp(this);
}

}  // namespace tarvik
