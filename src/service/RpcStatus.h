// The result shapes of aria2's status methods for one task: numbers as decimal strings, the
// state word, the files and their URIs.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include "service/ServiceTasks.h"

namespace tarvik {

// tellStatus: every key, or only those in AKeys when it is not empty.
QJsonObject TaskStatus(const TServiceTasks& ATasks, const TServiceTask& ATask,
                       const QStringList& AKeys);
QJsonArray TaskUris(const TServiceTasks& ATasks, const TServiceTask& ATask);
QJsonArray TaskFiles(const TServiceTasks& ATasks, const TServiceTask& ATask);
// getServers of an active task.
QJsonArray TaskServers(const TServiceTask& ATask);
// Bytes a second of the task's current run; 0 when it is not active.
int64_t TaskSpeed(const TServiceTasks& ATasks, const TServiceTask& ATask);

}  // namespace tarvik
