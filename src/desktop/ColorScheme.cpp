#include "desktop/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tarvik {

namespace {

// The portal answers at once or not at all; a start-up must not hang on it.
constexpr int kPortalTimeoutMs = 1000;
// The setting's values: 0 no preference, 1 dark, 2 light.
constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

// Read answers a variant that holds the setting's variant.
QVariant Unwrapped(QVariant AValue) {
  while (AValue.canConvert<QDBusVariant>() && AValue.userType() == qMetaTypeId<QDBusVariant>())
    AValue = AValue.value<QDBusVariant>().variant();
  return AValue;
}

}  // namespace

std::optional<bool> DesktopPrefersDark(const QDBusConnection& ABus) {
  if (!ABus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = ABus.call(call, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  bool isNumber = false;
  const uint scheme = Unwrapped(reply.arguments().first()).toUInt(&isNumber);
  if (!isNumber || (scheme != kPrefersDark && scheme != kPrefersLight)) return std::nullopt;
  return scheme == kPrefersDark;
}

}  // namespace tarvik
