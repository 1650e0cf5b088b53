# The names a browser and the native messaging host know each other by. The extension's ID in
# Chromium-family browsers follows from the public key in browser/extension/manifest.json; the
# Firefox ID is written there as it is. tarvik-cli --browser-setup writes the per-user host
# manifests from the same values; the package installs the system-wide ones made here.
set(TARVIK_BROWSER_HOST_NAME "org.orreltools.tarvik")
set(TARVIK_BROWSER_EXTENSION_ID "nohijdlnaajbcgclhiamfhbafgnphobj")
set(TARVIK_BROWSER_GECKO_ID "tarvik@orreltools.org")

include(GNUInstallDirs)
# The manifests name the host by its absolute path, which is known only when installing: a
# package or `cmake --install --prefix` chooses the prefix then.
set(manifest_folder ${CMAKE_BINARY_DIR}/browser-manifests)
install(CODE "
  set(TARVIK_BROWSER_HOST_NAME \"${TARVIK_BROWSER_HOST_NAME}\")
  set(TARVIK_BROWSER_EXTENSION_ID \"${TARVIK_BROWSER_EXTENSION_ID}\")
  set(TARVIK_BROWSER_GECKO_ID \"${TARVIK_BROWSER_GECKO_ID}\")
  set(TARVIK_BROWSER_HOST_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvik-browser-host\")
  configure_file(\"${CMAKE_SOURCE_DIR}/browser/host/chromium.json.in\"
                 \"${manifest_folder}/chromium/${TARVIK_BROWSER_HOST_NAME}.json\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/browser/host/firefox.json.in\"
                 \"${manifest_folder}/firefox/${TARVIK_BROWSER_HOST_NAME}.json\" @ONLY)
")
# Where Debian's Chromium, Google Chrome and Firefox look for hosts of every user.
install(FILES ${manifest_folder}/chromium/${TARVIK_BROWSER_HOST_NAME}.json
        DESTINATION /etc/chromium/native-messaging-hosts)
install(FILES ${manifest_folder}/chromium/${TARVIK_BROWSER_HOST_NAME}.json
        DESTINATION /etc/opt/chrome/native-messaging-hosts)
install(FILES ${manifest_folder}/firefox/${TARVIK_BROWSER_HOST_NAME}.json
        DESTINATION lib/mozilla/native-messaging-hosts)
# The unpacked extension, for loading into a browser by hand.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/browser/extension/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvik/browser)
# Files under /etc are the administrator's once installed: dpkg keeps their changes on upgrade.
file(WRITE ${manifest_folder}/conffiles
  "/etc/chromium/native-messaging-hosts/${TARVIK_BROWSER_HOST_NAME}.json\n"
  "/etc/opt/chrome/native-messaging-hosts/${TARVIK_BROWSER_HOST_NAME}.json\n")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${manifest_folder}/conffiles)
