# Installation and the Debian package.
#
# The programs live together in lib/tarnwick: each finds the others (the
# helper and its installer, the disk-image tool, the menu-bar app, the image
# decoder, the thumbnailer, the media module) beside itself, and the helper's installer accepts only programs
# that belong to root, which a package gives them.
set(TW_PROGRAM_DIR lib/tarnwick)
install(TARGETS Tarnwick TarnwickMenubar com.quelvo.Tarnwick.helper com.quelvo.Tarnwick.helper-installer
                tarnwick-diskimage tarnwick-thumbnailer
        RUNTIME DESTINATION ${TW_PROGRAM_DIR})
install(TARGETS tw_imagedecode tw_media LIBRARY DESTINATION ${TW_PROGRAM_DIR})

# Commands on the PATH for a terminal.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
foreach(pair "tarnwick:Tarnwick" "tarnwick-menubar:TarnwickMenubar")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 command)
  list(GET pair 1 program)
  file(CREATE_LINK ../${TW_PROGRAM_DIR}/${program} ${CMAKE_BINARY_DIR}/links/${command} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/links/${command} DESTINATION bin)
endforeach()

# pkexec shows the administrator prompt of the action whose path is the
# installer's: the app's own words, not the generic "run a program as root".
set(TW_INSTALLER_PATH /usr/${TW_PROGRAM_DIR}/com.quelvo.Tarnwick.helper-installer)
configure_file(${PROJECT_SOURCE_DIR}/helper/installer/com.quelvo.Tarnwick.helper-installer.policy.in
               ${CMAKE_BINARY_DIR}/packaging/com.quelvo.Tarnwick.helper-installer.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.quelvo.Tarnwick.helper-installer.policy
        DESTINATION share/polkit-1/actions)
# The action the helper asks polkit about before each change it makes.
install(FILES ${PROJECT_SOURCE_DIR}/helper/com.quelvo.Tarnwick.helper.policy DESTINATION share/polkit-1/actions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR Quelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps this computer clean, fast and private")
# Lines of at most 80 columns, as Debian's control files are read.
set(CPACK_PACKAGE_DESCRIPTION "Tarnwick finds and removes junk, uninstalls applications with their leftovers,
shows where the space went, and keeps private files private in encrypted
vaults. It comes with a menu-bar companion and a root helper for system-wide
startup items.")
set(CPACK_PACKAGE_CONTACT "Quelvo <support@quelvo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the applications start, which no library scan finds.
# Essential packages are named only with a version.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "coreutils (>= 9.1), tar (>= 1.34), unzip, pkexec, e2fsprogs, fuse2fs, gocryptfs, fuse3 | fuse")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libheif1, gnome-keyring | kwalletmanager, sound-theme-freedesktop, gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The copyright and the changelog every Debian package carries; the changelog
# is compressed without a name or a time, so the package builds the same.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/${CPACK_PACKAGE_NAME})
include(CPack)
