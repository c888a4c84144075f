# Applied to every target of the project through velkor_warnings.
add_library(velkor_warnings INTERFACE)
target_compile_options(velkor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion)
if(VELKOR_WERROR)
    target_compile_options(velkor_warnings INTERFACE -Werror)
endif()
