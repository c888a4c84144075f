# velkor_add_windows_resources(<target> ORIGINAL_NAME <file.exe> DISPLAY_NAME <text>)
# Links the resources of src/app/windows/velkor-updater.rc into a Windows executable: the
# manifest; the version of project() with the product's name, the file name given and the name
# that Explorer and Task Manager show (the version's FileDescription); and the icon, an .ico
# made at build time from the Linux package's SVG (rsvg-convert, icotool), or the one
# VELKOR_WINDOWS_ICON names. Does nothing outside Windows.
if(NOT WIN32)
    function(velkor_add_windows_resources)
    endfunction()
    return()
endif()

# Here, in the top folder: every target with a .rc source needs the language from there.
enable_language(RC)

set(VELKOR_WINDOWS_ICON "" CACHE FILEPATH
    "A ready .ico for the Windows executables (empty: made from packaging/linux/velkor-updater.svg)")
set(velkor_resource_dir ${CMAKE_CURRENT_LIST_DIR}/../src/app/windows)
cmake_path(ABSOLUTE_PATH velkor_resource_dir NORMALIZE)

# One .ico for every executable, made once, by the first call.
function(velkor_windows_icon out_var)
    if(VELKOR_WINDOWS_ICON)
        set(${out_var} ${VELKOR_WINDOWS_ICON} PARENT_SCOPE)
        return()
    endif()
    set(icon ${CMAKE_BINARY_DIR}/windows-icon/velkor-updater.ico)
    set(${out_var} ${icon} PARENT_SCOPE)
    if(TARGET velkor_windows_icon)
        return()
    endif()
    find_program(VELKOR_RSVG_CONVERT rsvg-convert)
    find_program(VELKOR_ICOTOOL icotool)
    set(missing)
    if(NOT VELKOR_RSVG_CONVERT)
        list(APPEND missing "rsvg-convert (Debian's librsvg2-bin)")
    endif()
    if(NOT VELKOR_ICOTOOL)
        list(APPEND missing "icotool (icoutils)")
    endif()
    if(missing)
        list(JOIN missing " and " missing)
        message(FATAL_ERROR "The Windows executables' icon is made from the SVG by "
            "rsvg-convert and icotool; missing here: ${missing}. "
            "scripts/install-deps --windows installs them; or give a ready icon with "
            "-DVELKOR_WINDOWS_ICON=file.ico.")
    endif()
    set(svg ${PROJECT_SOURCE_DIR}/packaging/linux/velkor-updater.svg)
    set(commands)
    set(pngs)
    foreach(size 16 24 32 48 256)
        set(png ${CMAKE_BINARY_DIR}/windows-icon/${size}.png)
        list(APPEND commands COMMAND ${VELKOR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
        # The large one stays PNG inside the .ico, as Windows reads it since Vista.
        if(size EQUAL 256)
            list(APPEND pngs -r ${png})
        else()
            list(APPEND pngs ${png})
        endif()
    endforeach()
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows-icon
        ${commands}
        COMMAND ${VELKOR_ICOTOOL} -c -o ${icon} ${pngs}
        DEPENDS ${svg}
        COMMENT "Making the Windows icon from ${svg}"
        VERBATIM)
    add_custom_target(velkor_windows_icon DEPENDS ${icon})
endfunction()

function(velkor_add_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ORIGINAL_NAME;DISPLAY_NAME" "")
    if(NOT arg_ORIGINAL_NAME OR NOT arg_DISPLAY_NAME)
        message(FATAL_ERROR "velkor_add_windows_resources(${target}) needs ORIGINAL_NAME and "
            "DISPLAY_NAME")
    endif()
    if("${arg_ORIGINAL_NAME}${arg_DISPLAY_NAME}" MATCHES "[\"\\]")
        message(FATAL_ERROR "velkor_add_windows_resources(${target}): no quotes or backslashes "
            "in ORIGINAL_NAME and DISPLAY_NAME (they become strings of the .rc as they are)")
    endif()
    velkor_windows_icon(icon)

    # The values the .rc takes for this program, in a folder of its own that only the resource
    # compiler searches.
    set(values_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(values ${values_dir}/velkor_resource_values.h)
    set(VELKOR_RC_DISPLAY_NAME ${arg_DISPLAY_NAME})
    set(VELKOR_RC_ORIGINAL_NAME ${arg_ORIGINAL_NAME})
    set(VELKOR_RC_TARGET ${target})
    set(VELKOR_RC_ICON ${icon})
    set(VELKOR_RC_MANIFEST ${velkor_resource_dir}/velkor-updater.manifest)
    file(CONFIGURE OUTPUT ${values} @ONLY CONTENT [[
#define VELKOR_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define VELKOR_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define VELKOR_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define VELKOR_VERSION_TEXT "@PROJECT_VERSION@"
#define VELKOR_DISPLAY_NAME "@VELKOR_RC_DISPLAY_NAME@"
#define VELKOR_INTERNAL_NAME "@VELKOR_RC_TARGET@"
#define VELKOR_ORIGINAL_NAME "@VELKOR_RC_ORIGINAL_NAME@"
#define VELKOR_ICON_FILE "@VELKOR_RC_ICON@"
#define VELKOR_MANIFEST_FILE "@VELKOR_RC_MANIFEST@"
]])

    set(rc ${velkor_resource_dir}/velkor-updater.rc)
    target_sources(${target} PRIVATE ${rc})
    target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${values_dir}>)
    # The resource compiler reports no dependencies of its own.
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
        ${values} ${VELKOR_RC_MANIFEST} ${icon})
    if(TARGET velkor_windows_icon)
        add_dependencies(${target} velkor_windows_icon)
    endif()
    if(MSVC)
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
    # For the test that reads them back (tests/windows).
    set_target_properties(${target} PROPERTIES VELKOR_WINDOWS_DISPLAY_NAME ${arg_DISPLAY_NAME})
    set_property(GLOBAL APPEND PROPERTY VELKOR_WINDOWS_RESOURCE_TARGETS ${target})
endfunction()
