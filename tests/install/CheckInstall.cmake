# Installs the build into a scratch folder as a package would (prefix /usr under DESTDIR, no
# root needed) and checks that every file lands where the desktop and the shell look for it.
# Run by CTest: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSTAGE=... -DGUI=ON|OFF
#                     [-DDESKTOP_FILE_VALIDATE=...] -P CheckInstall.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
set(root ${STAGE}/usr)

set(expected bin/tarvik-cli bin/tarvik-browser-host share/tarvik/browser/manifest.json
    share/tarvik/browser/background.js lib/mozilla/native-messaging-hosts/org.orreltools.tarvik.json)
if(GUI)
  list(APPEND expected bin/tarvik share/applications/tarvik.desktop
       share/icons/hicolor/scalable/apps/tarvik.svg)
endif()
file(GLOB man_pages ${SOURCE_DIR}/data/*.[1-8])
foreach(page IN LISTS man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  list(APPEND expected share/man/man${section}/${name}.gz)
endforeach()
if(EXISTS ${SOURCE_DIR}/data/tarvik-cli.bash-completion)
  list(APPEND expected share/bash-completion/completions/tarvik-cli)
endif()
if(EXISTS ${SOURCE_DIR}/data/tarvik-cli.zsh-completion)
  list(APPEND expected share/zsh/vendor-completions/_tarvik-cli)
endif()
if(EXISTS ${SOURCE_DIR}/data/tarvik-cli.fish)
  list(APPEND expected share/fish/vendor_completions.d/tarvik-cli.fish)
endif()
if(EXISTS ${SOURCE_DIR}/data/tarvik.service)
  list(APPEND expected lib/systemd/user/tarvik.service)
endif()

set(missing)
foreach(path IN LISTS expected)
  if(NOT EXISTS ${root}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "not installed: ${missing}\ninstalled:\n  ${installed}")
endif()

# The installed command line runs without the build folder (no path into it was kept).
execute_process(COMMAND ${root}/bin/tarvik-cli --help
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "tarvik-cli")
  message(FATAL_ERROR "installed tarvik-cli --help failed (${result}):\n${output}")
endif()

if(GUI)
  # The launcher must name the installed program and icon, or the desktop shows a dead entry.
  file(STRINGS ${root}/share/applications/tarvik.desktop exec_line REGEX "^Exec=")
  file(STRINGS ${root}/share/applications/tarvik.desktop icon_line REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec_name "${exec_line}")
  string(REGEX REPLACE "^Icon=" "" icon_name "${icon_line}")
  if(NOT EXISTS ${root}/bin/${exec_name})
    message(FATAL_ERROR "the desktop file starts '${exec_name}', which is not installed")
  endif()
  if(NOT EXISTS ${root}/share/icons/hicolor/scalable/apps/${icon_name}.svg)
    message(FATAL_ERROR "the desktop file names icon '${icon_name}', which is not installed")
  endif()
  if(DESKTOP_FILE_VALIDATE)
    execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${root}/share/applications/tarvik.desktop
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "")
      message(FATAL_ERROR "desktop-file-validate:\n${output}")
    endif()
  endif()
endif()
# The browsers find the host through manifests that name the installed program.
foreach(manifest
    ${root}/lib/mozilla/native-messaging-hosts/org.orreltools.tarvik.json
    ${STAGE}/etc/chromium/native-messaging-hosts/org.orreltools.tarvik.json
    ${STAGE}/etc/opt/chrome/native-messaging-hosts/org.orreltools.tarvik.json)
  if(NOT EXISTS ${manifest})
    message(FATAL_ERROR "not installed: ${manifest}")
  endif()
  file(READ ${manifest} text)
  string(JSON host_path GET "${text}" path)
  if(NOT host_path STREQUAL "/usr/bin/tarvik-browser-host")
    message(FATAL_ERROR "${manifest} names the host '${host_path}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
