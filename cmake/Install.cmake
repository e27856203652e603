# Installation and the Debian package.
#
# The program reads kaldrop.ini beside its executable, so the executable is installed into a
# folder of its own (lib/veskor-rdp) with a link in bin: the settings file of an installed copy
# is lib/veskor-rdp/kaldrop.ini. Where the user cannot write that folder, reading still works and
# a save reports the store's "Unable to write to ..." error.
include(GNUInstallDirs)

set(VESKOR_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/veskor-rdp)
install(TARGETS veskor-rdp RUNTIME DESTINATION ${VESKOR_PROGRAM_DIR})
# Loaded at the first connection; the program finds it beside itself (RUNPATH $ORIGIN).
install(TARGETS veskor-rdp-session LIBRARY DESTINATION ${VESKOR_PROGRAM_DIR})
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${VESKOR_PROGRAM_DIR}/veskor-rdp\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veskor-rdp\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/veskor-rdp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The type of .rdp files, so that file managers offer the program for them. The Debian package's
# triggers rebuild the MIME and desktop caches; after cmake --install run update-mime-database and
# update-desktop-database on the prefix's share folders.
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/veskor-rdp-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME veskor-rdp.xml)
install(FILES ${PROJECT_SOURCE_DIR}/app/veskor-rdp.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME veskor-rdp)
set(CPACK_PACKAGE_VENDOR "Veskor")
set(CPACK_PACKAGE_CONTACT "${VESKOR_CONTACT_EMAIL}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote desktop launcher (Veskor远程桌面)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library dependencies come from the binary itself; fonts for the Chinese interface are asked
# for by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei, qt6-qpa-plugins, qt6-translations-l10n, libqt6svg6")
include(CPack)
