# The Debian package: cpack -G DEB in the build folder (scripts/package.sh does it all).
# It holds what `cmake --install` puts under /usr; installed there, the program keeps each
# user's settings in their configuration folder.

set(CPACK_PACKAGE_NAME velmaro)
set(CPACK_PACKAGE_VENDOR "Velmaro Project")
set(CPACK_PACKAGE_CONTACT "Velmaro Project <maintainers@velmaro.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmaro.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial port to TCP/IP bridge, Modbus gateway and traffic analyser")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_PACKAGE_DESCRIPTION
    "Velmaro joins a serial port to a TCP/IP network: a serial device server and
repeater (TCP server with any number of clients, TCP client with reconnect and
keepalive, UDP server and client), a Modbus RTU / Modbus ASCII to Modbus TCP
converter, and a packet sender and traffic analyser with a time-stamped log.
It runs as a desktop program or, with --headless, as a service.")
# The libraries the program links (Qt 6 Core, Gui, Widgets, Network, SerialPort, Svg and the C++
# runtime) come from dpkg-shlibdeps; Qt's platform plugins are loaded at run time, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

include(CPack)
