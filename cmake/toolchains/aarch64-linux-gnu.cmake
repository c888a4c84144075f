# Debian's arm64 cross compiler, against the arm64 libraries installed beside the machine's own
# (multiarch, /usr/lib/aarch64-linux-gnu: scripts/install-deps --arm64). Qt's arm64 packages
# name its build tools by their one path, /usr/lib/qt6/libexec, which qt6-base-dev-tools fills
# with the machine's own moc, rcc and uic: no QT_HOST_PATH is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Reads only the arm64 .pc files, so that no amd64 library is taken for one of the target's.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "")
# The tests run under qemu-user. The arm64 C library's loader is in its multiarch place,
# /lib/ld-linux-aarch64.so.1, where qemu-aarch64 looks for it with the prefix "/".
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
