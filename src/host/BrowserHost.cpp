#include "host/BrowserHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <thread>

#include "host/BrowserItem.h"

namespace tarvik {

namespace {

QByteArray Answer(bool AOk, const QString& AError = {}) {
  QJsonObject answer;
  answer.insert(QStringLiteral("ok"), AOk);
  if (!AOk) answer.insert(QStringLiteral("error"), AError);
  return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// A window that is starting listens only once its settings and list are loaded; until then the
// hand-over finds nobody, so it is tried again for a bounded time.
THandOverResult HandOverToStartedWindow(const QByteArray& AMessage, const TWindowLink& ALink) {
  const auto deadline = std::chrono::steady_clock::now() + ALink.StartLimit;
  for (;;) {
    const THandOverResult result = ALink.HandOver(AMessage);
    if (result != THandOverResult::hoNoWindow || std::chrono::steady_clock::now() >= deadline)
      return result;
    std::this_thread::sleep_for(ALink.RetryInterval);
  }
}

}  // namespace

QByteArray AnswerBrowserMessage(const QByteArray& AMessage, const TWindowLink& ALink) {
  QString error;
  const std::optional<TBrowserRequest> request = ParseBrowserRequest(AMessage, error);
  if (!request) return Answer(false, error);
  // What goes on is the checked request written anew, never the browser's own text.
  const QByteArray message = BrowserRequestToJson(*request);
  THandOverResult result = ALink.HandOver(message);
  if (result == THandOverResult::hoNoWindow) {
    if (!ALink.StartWindow || !ALink.StartWindow())
      return Answer(false, QStringLiteral("Tarvik could not be started"));
    result = HandOverToStartedWindow(message, ALink);
  }
  switch (result) {
    case THandOverResult::hoTaken:
      return Answer(true);
    case THandOverResult::hoRefused:
      return Answer(false, QStringLiteral("Tarvik refused the download"));
    case THandOverResult::hoNoWindow:
      break;
  }
  return Answer(false, QStringLiteral("Tarvik did not answer"));
}

QByteArray AnswerUnreadableFrame(TFrameReadResult AResult) {
  switch (AResult) {
    case TFrameReadResult::frTooLong:
      return Answer(false, QStringLiteral("the message is larger than 1 MiB"));
    case TFrameReadResult::frEmpty:
      return Answer(false, QStringLiteral("the message is empty"));
    case TFrameReadResult::frTruncated:
      return Answer(false, QStringLiteral("the message ended early"));
    case TFrameReadResult::frMessage:
    case TFrameReadResult::frEnd:
      break;
  }
  return Answer(false, QStringLiteral("no message"));
}

}  // namespace tarvik
