// The task list's status filter: which rows it shows.
#pragma once

#include <QStringList>

namespace tarvik {

enum class TTaskStatusFilter { All, Active, Queued, Done, Failed };

// What a row is, as the filter sees it. Ready and stopped tasks are idle: only All shows them.
enum class TTaskCategory { Idle, Active, Queued, Done, Failed };

// The filter's captions, in the order of the enumeration.
QStringList TaskStatusFilterNames();

bool FilterShows(TTaskStatusFilter AFilter, TTaskCategory ACategory);

}  // namespace tarvik
