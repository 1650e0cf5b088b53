# Files installed beside the programs (the programs, the desktop file and the icon are installed
# by src/app and src/cli). The manual page and the bash completion are optional: each is
# installed when its source file is in the tree, so adding the file is all it takes.
include(GNUInstallDirs)

# Manual pages: data/<program>.<section>, compressed as Debian keeps them (-n leaves out the
# name and time stamp, so the package builds the same twice).
file(GLOB TARVIK_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.[1-8])
foreach(page IN LISTS TARVIK_MAN_PAGES)
  get_filename_component(page_name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" page_section ${page_name})
  set(page_gz ${CMAKE_BINARY_DIR}/man/${page_name}.gz)
  add_custom_command(OUTPUT ${page_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${page_gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND TARVIK_MAN_PAGES_GZ ${page_gz})
  install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${page_section})
endforeach()
if(TARVIK_MAN_PAGES_GZ)
  add_custom_target(tarvik_man_pages ALL DEPENDS ${TARVIK_MAN_PAGES_GZ})
endif()

# Bash completion: data/tarvik-cli.bash-completion, installed under the command's name, which
# is the name bash-completion loads it by on the first <Tab> after "tarvik-cli".
set(TARVIK_BASH_COMPLETION ${CMAKE_SOURCE_DIR}/data/tarvik-cli.bash-completion)
if(EXISTS ${TARVIK_BASH_COMPLETION})
  install(FILES ${TARVIK_BASH_COMPLETION}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME tarvik-cli)
endif()

# The zsh and fish completions, made from the same table, where Debian's shells look for the
# completions of packages.
set(TARVIK_ZSH_COMPLETION ${CMAKE_SOURCE_DIR}/data/tarvik-cli.zsh-completion)
if(EXISTS ${TARVIK_ZSH_COMPLETION})
  install(FILES ${TARVIK_ZSH_COMPLETION}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          RENAME _tarvik-cli)
endif()
set(TARVIK_FISH_COMPLETION ${CMAKE_SOURCE_DIR}/data/tarvik-cli.fish)
if(EXISTS ${TARVIK_FISH_COMPLETION})
  install(FILES ${TARVIK_FISH_COMPLETION}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()

# The systemd user unit of the JSON-RPC service (tarvik-cli --daemon), where systemd looks for
# the units of packages.
if(TARGET tarvik_service)
  install(FILES ${CMAKE_SOURCE_DIR}/data/tarvik.service DESTINATION lib/systemd/user)
endif()
