#include "app/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tarvik {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The service's own default for how long a notification stays.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

TDesktopNotifier::TDesktopNotifier() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return;
  // A service that is not running but can be started by the bus is fine as well.
  FIsAvailable = bus.interface()->isServiceRegistered(kService).value() ||
                 bus.interface()->activatableServiceNames().value().contains(kService);
}

void TDesktopNotifier::Notify(const QString& ASummary, const QString& ABody) const {
  if (!FIsAvailable) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  call << QStringLiteral("Tarvik") << 0u << QStringLiteral("tarvik") << ASummary << ABody
       << QStringList() << QVariantMap() << kServerDefaultTimeout;
  QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

}  // namespace tarvik
