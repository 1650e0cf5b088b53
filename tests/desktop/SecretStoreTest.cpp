/*
 * Stores, looks up and clears passwords through TDesktopKeyring against a real keyring on the
 * test's own bus, skipping when none can be started. The three keys differ in one field each, so
 * lookups show that a password is found only by its full key and that clearing one leaves the
 * others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/SecretStore.h"
#include "support/SessionBus.h"

namespace tarvik {
namespace {

// Against a real Secret Service: gnome-keyring on the test's own bus.
TEST(SecretStoreTest, AKeyringKeepsFindsAndForgetsPasswordsByWhatTheyBelongTo) {
  if (!testing::SharedKeyringSession()) GTEST_SKIP() << "gnome-keyring or dbus-daemon is missing";
  ASSERT_TRUE(TDesktopKeyring::IsReachable());
  TDesktopKeyring keyring;
  const TSecretKey task{"task", "https://example.org/a.iso", "anna"};
  const TSecretKey otherUser{"task", "https://example.org/a.iso", "bert"};
  const TSecretKey proxy{"http-proxy", "proxy.example:3128", "anna"};

  EXPECT_EQ(keyring.Lookup(task), std::nullopt);
  // The password holds bytes beyond plain ASCII, so the text has to come back byte for byte.
  ASSERT_TRUE(keyring.Store(task, "s3cret \xC3\xA9"));
  ASSERT_TRUE(keyring.Store(proxy, "proxy pass"));
  EXPECT_EQ(keyring.Lookup(task), "s3cret \xC3\xA9");
  EXPECT_EQ(keyring.Lookup(otherUser), std::nullopt);
  EXPECT_EQ(keyring.Lookup(proxy), "proxy pass");

  // Storing under a key that already exists replaces its password.
  ASSERT_TRUE(keyring.Store(task, "changed"));
  EXPECT_EQ(keyring.Lookup(task), "changed");
  ASSERT_TRUE(keyring.Clear(task));
  EXPECT_EQ(keyring.Lookup(task), std::nullopt);
  EXPECT_EQ(keyring.Lookup(proxy), "proxy pass");
  EXPECT_TRUE(keyring.Clear(proxy));
}

}  // namespace
}  // namespace tarvik
