# `cpack -G DEB` in a build folder makes tarvik_<version>_<arch>.deb from the install rules.
# Its library dependencies are computed by dpkg-shlibdeps from the programs themselves, so they
# follow whatever the build linked; only what the programs load at run time without linking
# is named here.
set(TARVIK_PACKAGE_MAINTAINER "Tarvik developers <tarvik@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVIK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "segmented download manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvik fetches a file over several connections at once: it asks the server for the\n"
    "resource's size, splits it into byte ranges and downloads them side by side into one\n"
    "file. Downloads can be stopped and resumed, and HTTP, HTTPS and FTP are supported,\n"
    "through proxies too. The package holds the window (tarvik) and the command-line\n"
    "tool (tarvik-cli).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVIK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARVIK_PROJECT_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARVIK_PROJECT_URL})
endif()
if(TARVIK_GUI)
  # Qt loads these as plugins, so dpkg-shlibdeps cannot see them: the platform plugins (the
  # window does not open without one; libqt6gui6 only recommends them) and the SVG image
  # format that draws the program's icons.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
endif()
# HTTPS verifies servers against the system's certificate store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")

include(CPack)
