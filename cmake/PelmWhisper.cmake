# whisper.cpp, built from the source tree that scripts/setup brings into third_party/ (never committed),
# as a static CPU library that does not depend on the build machine's instruction set.
set(PELM_WHISPER_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp"
    CACHE PATH "whisper.cpp 1.9.1 source tree")
if(NOT EXISTS "${PELM_WHISPER_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "whisper.cpp source not found in ${PELM_WHISPER_SOURCE_DIR}: run scripts/setup first")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)

# SYSTEM: its headers are outside our zero-warning rule.
add_subdirectory("${PELM_WHISPER_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
