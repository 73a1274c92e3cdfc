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

# ggml runs its threads with OpenMP, whose idle threads spin for milliseconds at every wait before they
# sleep: beside other busy processes they take the processors the working threads need, and a dictation
# takes ten times as long. Pelm makes them wait passively (WhisperParameters.cpp sets OMP_WAIT_POLICY),
# but libgomp reads its wait policy once, in its own constructor. Linked as a shared library it is
# initialised before any code of the program runs; linked statically its constructor runs among the
# program's own, after the prioritised one that sets the policy. (Qt's BLAKE2 library still brings the
# shared libgomp into the process; ggml calls the static copy.)
execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-file-name=libgomp.a
                OUTPUT_VARIABLE PELM_LIBGOMP_STATIC OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${PELM_LIBGOMP_STATIC}" OR NOT EXISTS "${PELM_LIBGOMP_STATIC}")
    message(FATAL_ERROR "the static OpenMP runtime (libgomp.a) of ${CMAKE_C_COMPILER} was not found")
endif()
set(OpenMP_gomp_LIBRARY "${PELM_LIBGOMP_STATIC}" CACHE FILEPATH "libgomp, linked statically" FORCE)

# SYSTEM: its headers are outside our zero-warning rule.
add_subdirectory("${PELM_WHISPER_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
