if(VELKOR_SANITIZE)
    set(velkor_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_compile_options(${velkor_sanitize_flags})
    add_link_options(${velkor_sanitize_flags})
endif()
