// The program's look: Qt's Fusion style with the desktop's colours, or with a dark palette.
#pragma once

class QApplication;

namespace tarvik {

void ApplyDarkSkin(QApplication& AApplication);
// The desktop's own colours, or the dark skin when the desktop asks for dark ones.
void ApplyDesktopColors(QApplication& AApplication);

}  // namespace tarvik
