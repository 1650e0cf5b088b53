// The worker threads' priority and status: what the progress bar, the window and the command
// line show of a download, without the whole transfer stack behind ksDC.h.
#pragma once

namespace tarvik {

// An item's priority; it becomes the scheduling priority of the item's worker threads.
enum TksProcessPriority { ppLower, ppNormal, ppHigher };

// Status of a worker thread, a segment or an item.
enum TksProcessStatus {
  psUnknown,     // nothing has run yet, or the state was reset for a new run
  psSuccess,     // ended without any recorded error
  psFailed,      // ended by an error
  psErrors,      // ended, but an error was recorded on the way
  psProcess,     // running
  psTerminated,  // stopped on request
};

}  // namespace tarvik
