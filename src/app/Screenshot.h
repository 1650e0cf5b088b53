// Pictures of the window for its documentation and for checking its look: when the
// environment names a file prefix in TARVIK_SCREENSHOT, the window starts every task, waits
// TARVIK_SCREENSHOT_DELAY milliseconds (2000 without it), saves each page as
// <prefix>-tasks.png, <prefix>-details.png and <prefix>-options.png, and closes. A question about
// a file that was there already, open at that moment, is saved first as <prefix>-file-exists.png
// (and over the window as <prefix>-file-exists-screen.png) and answered with Rename.
#pragma once

namespace tarvik {

class TDownLoaderTest;

void ScheduleScreenshotIfAsked(TDownLoaderTest& AWindow);

}  // namespace tarvik
