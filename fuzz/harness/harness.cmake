# The fuzz inputs' players, shared by the libFuzzer targets and the corpus replay tests.
if(NOT TARGET velkor_fuzz_harness)
    add_library(velkor_fuzz_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/players.cpp)
    target_include_directories(velkor_fuzz_harness PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(velkor_fuzz_harness PUBLIC velkor_core velkor_monitor velkor_update
        PRIVATE velkor_fakes velkor_warnings)
endif()
