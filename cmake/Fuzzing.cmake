# libFuzzer builds: every library carries the fuzzer's coverage hooks and the sanitizers; the
# fuzz executables bring the fuzzer's own main.
if(VELKOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VELKOR_FUZZ needs clang; use the fuzz preset")
    endif()
    set(velkor_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(${velkor_fuzz_flags})
    add_link_options(-fsanitize=address,undefined)
endif()
