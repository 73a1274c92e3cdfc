# Compile options and the helper that declares one of Pelm's modules.

# The warning and sanitizer flags of Pelm's own code (never applied to third-party code).
add_library(pelm_compile_options INTERFACE)
target_compile_options(pelm_compile_options INTERFACE -Wall -Wextra -Wpedantic)
if(PELM_WARNINGS_AS_ERRORS)
    target_compile_options(pelm_compile_options INTERFACE -Werror)
endif()
if(PELM_SANITIZER)
    target_compile_options(pelm_compile_options INTERFACE -fsanitize=${PELM_SANITIZER} -fno-omit-frame-pointer)
    target_link_options(pelm_compile_options INTERFACE -fsanitize=${PELM_SANITIZER})
    # ASan's instrumentation makes GCC 12 report uninitialized reads inside <regex> and array bounds that
    # cannot happen; the normal build keeps both checks as errors.
    if(PELM_SANITIZER MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(pelm_compile_options INTERFACE -Wno-maybe-uninitialized -Wno-array-bounds)
    endif()
    # The undefined-behaviour checker needs file descriptors of its own to check a dynamic type: a test
    # that uses up every descriptor cannot run under it.
    if(PELM_SANITIZER MATCHES "undefined|vptr")
        target_compile_definitions(pelm_compile_options INTERFACE PELM_CHECKS_DYNAMIC_TYPES=1)
    endif()
endif()

# pelm_add_module(<name> [SOURCES ...] [DEPENDS ...] [PRIVATE_DEPENDS ...])
# Declares the library Pelm::<name> built from src/<folder>. A module without sources is an interface
# library that only carries its dependencies, until its code lands.
function(pelm_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS")
    set(target pelm_${name})
    if(ARG_SOURCES)
        add_library(${target} STATIC ${ARG_SOURCES})
        target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE pelm_compile_options ${ARG_PRIVATE_DEPENDS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    endif()
    add_library(Pelm::${name} ALIAS ${target})
endfunction()
