# SPDX-License-Identifier: MIT
# The Debian packages: cpack -G DEB in the build folder (scripts/package.sh does it all).
#   velmaro   the desktop program (and velmaro --headless), with its desktop entry and icons;
#   velmarod  the service alone: the program without the desktop libraries, its manual page
#             and the systemd unit velmarod@.service, for a machine without a desktop.
# They hold what `cmake --install` puts under /usr; installed there, the desktop program keeps
# each user's settings in their configuration folder.

set(CPACK_PACKAGE_NAME velmaro)
set(CPACK_PACKAGE_VENDOR "Velmaro Project")
set(CPACK_PACKAGE_CONTACT "Velmaro Project <maintainers@velmaro.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmaro.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries each program links come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME velmaro)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "serial port to TCP/IP bridge, Modbus gateway and traffic analyser
Velmaro joins a serial port to a TCP/IP network: a serial device server and
repeater (TCP server with any number of clients, TCP client with reconnect and
keepalive, UDP server and client), a Modbus RTU / Modbus ASCII to Modbus TCP
converter, and a packet sender and traffic analyser with a time-stamped log.
It runs as a desktop program or, with --headless, without a window.")
# Qt's platform plugins are loaded at run time, so they are named here.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME velmarod)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "serial device server and Modbus gateway as a service
velmarod runs a Velmaro bridge without a window and without the desktop
libraries: serial port to TCP or UDP, server or client, and Modbus RTU / ASCII
to Modbus TCP. It reads its settings and never writes them, keeps its clients
when a USB adapter is pulled and reopens it when it returns, and ships the
systemd unit velmarod@.service (one instance per serial port).")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/contrib/debian/postinst;${CMAKE_SOURCE_DIR}/contrib/debian/postrm")

include(CPack)
