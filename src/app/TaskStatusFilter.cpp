/*
 * Maps each filter to the single category it shows; All shows every category, the idle one
 * included.
 */
#include "app/TaskStatusFilter.h"

namespace tarvik {

// Order must follow TTaskStatusFilter: index 1 is Active, index 4 Failed.
QStringList TaskStatusFilterNames() {
  return {QStringLiteral("All"), QStringLiteral("Active"), QStringLiteral("Queued"),
          QStringLiteral("Done"), QStringLiteral("Failed")};
}

bool FilterShows(TTaskStatusFilter AFilter, TTaskCategory ACategory) {
  switch (AFilter) {
    case TTaskStatusFilter::All:
      return true;
    case TTaskStatusFilter::Active:
      return ACategory == TTaskCategory::Active;
    case TTaskStatusFilter::Queued:
      return ACategory == TTaskCategory::Queued;
    case TTaskStatusFilter::Done:
      return ACategory == TTaskCategory::Done;
    case TTaskStatusFilter::Failed:
      return ACategory == TTaskCategory::Failed;
  }
  // Reached only for a value outside the enumeration, which then shows the row as All would.
  return true;
}

}  // namespace tarvik
