# Turns the firmware image into a constant array compiled into the program: no resource and
# no file read at run time.

# Device addresses 0x6000 up to 0x20000. The programming loop writes whole slices of whole
# chunks and checks the end only between slices, so any other size would be written wrongly.
set(VELKOR_FIRMWARE_IMAGE_SIZE 106496)

set(VELKOR_FIRMWARE_IMAGE "${CMAKE_CURRENT_LIST_DIR}/F1.26.bin"
    CACHE FILEPATH "The firmware image built into the program")

# Adds the generated source of the image array to `target`.
function(velkor_embed_firmware_image target)
    set(image "${VELKOR_FIRMWARE_IMAGE}")
    if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
        message(FATAL_ERROR "Firmware image not found: ${image} (set VELKOR_FIRMWARE_IMAGE)")
    endif()
    file(SIZE "${image}" size)
    if(NOT size EQUAL VELKOR_FIRMWARE_IMAGE_SIZE)
        message(FATAL_ERROR "Firmware image ${image} has ${size} bytes; "
            "it must have exactly ${VELKOR_FIRMWARE_IMAGE_SIZE} (device addresses 0x6000 to 0x20000)")
    endif()
    # A changed image is measured again before it is built in.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${image}")

    set(output "${CMAKE_CURRENT_BINARY_DIR}/firmware_image_data.cpp")
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} -DOUTPUT=${output}
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed.cmake"
        DEPENDS "${image}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed.cmake"
        COMMENT "Embedding firmware image ${image}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
