# Applied to every target of the project through velkor_warnings.
add_library(velkor_warnings INTERFACE)
if(MSVC)
    target_compile_options(velkor_warnings INTERFACE /W4 /utf-8)
    if(VELKOR_WERROR)
        target_compile_options(velkor_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options(velkor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
        -Wconversion -Wno-sign-conversion)
    if(VELKOR_WERROR)
        target_compile_options(velkor_warnings INTERFACE -Werror)
    endif()
endif()
