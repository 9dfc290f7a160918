find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Svg Test)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET
  x11 x11-xcb xi xtst xfixes xext xrandr xcomposite xrender xdamage)
pkg_check_modules(XCBLIBS REQUIRED IMPORTED_TARGET
  xcb xcb-xinput xcb-shm xcb-shape xcb-xfixes xcb-randr xcb-composite)
# One imported target per FFmpeg library, so that each part links only the
# ones it calls.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
find_package(GTest REQUIRED)
