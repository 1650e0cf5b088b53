// The program's look: Qt's Fusion style with a dark palette.
#pragma once

class QApplication;

namespace tarvik {

void ApplyDarkSkin(QApplication& AApplication);

}  // namespace tarvik
