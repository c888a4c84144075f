# The mingw-w64 toolchain with the static Qt for Windows that scripts/build-qt-windows keeps in
# its cache outside the clone. Without -DVELKOR_WITH_QT=OFF, a missing Qt stops configuring.
set(QT_CHAINLOAD_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
if(DEFINED VELKOR_WITH_QT AND NOT VELKOR_WITH_QT)
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKOR_WITH_QT)
    include(${QT_CHAINLOAD_TOOLCHAIN_FILE})
    return()
endif()
if(NOT VELKOR_QT_WINDOWS_PREFIX)
    # The script alone knows the cache key.
    execute_process(
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/build-qt-windows --print-prefix
        OUTPUT_VARIABLE VELKOR_QT_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE velkor_qt_prefix_result)
    if(NOT velkor_qt_prefix_result EQUAL 0)
        message(FATAL_ERROR "scripts/build-qt-windows --print-prefix failed")
    endif()
endif()
if(NOT EXISTS ${VELKOR_QT_WINDOWS_PREFIX}/.complete)
    message(FATAL_ERROR "No Qt for Windows in ${VELKOR_QT_WINDOWS_PREFIX}: run "
        "scripts/build-qt-windows first (once per machine), or configure with "
        "-DVELKOR_WITH_QT=OFF for the parts without Qt.")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKOR_QT_WINDOWS_PREFIX)
include(${VELKOR_QT_WINDOWS_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake)
