# pelm_add_test(<name> LABEL unit|integration|desktop SOURCES ... [LIBRARIES ...] [TIMEOUT seconds]
#               [FIXTURES fixture...] [ENVIRONMENT VAR=value...] [ALONE regex])
# One GoogleTest executable; each of its cases becomes a CTest test carrying the label, requiring the
# FIXTURES (test data made at test time, see tests/fixtures) and seeing the ENVIRONMENT variables. The cases
# whose full names match ALONE run with nothing else beside them (RUN_SERIAL): those that read what every
# program under test writes to one place of the machine (its traces in /tmp), and those that load every
# processor on purpose.
#   unit         pure logic with fakes, offscreen Qt
#   integration  real local servers and real libraries (gRPC, HTTP, WebSocket, whisper.cpp)
#   desktop      a real X server, D-Bus session, AT-SPI bus, sound server and Secret Service: the test runs
#                through scripts/desktop-session by way of cmake/desktop-test-launcher (listing the cases
#                needs no session) and needs one "desktop" resource: a desktop of its own while it runs (the
#                display, clipboard, focus and microphone are shared by whatever runs on it). scripts/test
#                starts several desktops side by side and tells CTest of them (--resource-spec-file), so
#                that as many desktop tests run at once, each on a desktop of its own; see the launcher for
#                a run without them. It has a time-out.
include(GoogleTest)
find_package(GTest REQUIRED)

set(PELM_DESKTOP_TEST_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/desktop-test-launcher")

# Where a test of `label` runs, as test properties: a desktop test on a desktop of its own (one "desktop"
# resource), any other off any display there is (unit and integration tests never touch the desktop).
function(pelm_test_place_properties out label)
    if(label STREQUAL "desktop")
        set(${out} RESOURCE_GROUPS desktop:1 PARENT_SCOPE)
    else()
        set(${out} ENVIRONMENT QT_QPA_PLATFORM=offscreen PARENT_SCOPE)
    endif()
endfunction()

function(pelm_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL;TIMEOUT;ALONE" "SOURCES;LIBRARIES;FIXTURES;ENVIRONMENT")
    if(NOT ARG_LABEL MATCHES "^(unit|integration|desktop)$")
        message(FATAL_ERROR "pelm_add_test(${name}): LABEL must be unit, integration or desktop")
    endif()
    if(NOT ARG_TIMEOUT)
        if(ARG_LABEL STREQUAL "unit")
            set(ARG_TIMEOUT 60)
        else()
            set(ARG_TIMEOUT 120)
        endif()
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE pelm_compile_options Pelm::TestSupport GTest::gmock ${ARG_LIBRARIES})

    pelm_test_place_properties(place ${ARG_LABEL})
    set(properties LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${place})
    if(ARG_LABEL STREQUAL "desktop")
        # CMake 3.25 runs both the listing of the cases and each case through the emulator.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${PELM_DESKTOP_TEST_LAUNCHER}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})

    # gtest_discover_tests flattens list-valued PROPERTIES, so these two lists are set on the discovered
    # cases by a CTest script that runs after the discovery, as is ALONE, which needs the cases' names.
    # ENVIRONMENT_MODIFICATION leaves the ENVIRONMENT above in place.
    if(ARG_FIXTURES OR ARG_ENVIRONMENT OR ARG_ALONE)
        # VAR=value becomes VAR=set:value; only the first "=" separates the name (values may hold more).
        set(modifications)
        foreach(assignment IN LISTS ARG_ENVIRONMENT)
            string(FIND "${assignment}" "=" split)
            string(SUBSTRING "${assignment}" 0 ${split} variable)
            math(EXPR valueStart "${split} + 1")
            string(SUBSTRING "${assignment}" ${valueStart} -1 value)
            list(APPEND modifications "${variable}=set:${value}")
        endforeach()
        set(ARG_ENVIRONMENT "${modifications}")
        set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_requirements.cmake")
        file(CONFIGURE OUTPUT "${script}" CONTENT [=[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES
    FIXTURES_REQUIRED [==[@ARG_FIXTURES@]==]
    ENVIRONMENT_MODIFICATION [==[@ARG_ENVIRONMENT@]==])
  if(NOT [==[@ARG_ALONE@]==] STREQUAL "")
    foreach(test IN LISTS @name@_TESTS)
      if(test MATCHES [==[@ARG_ALONE@]==])
        set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  endif()
endif()
]=] @ONLY)
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
endfunction()

# pelm_add_benchmark_run(<benchmark target> [DESKTOP] [TIMEOUT seconds] [ARGS argument...])
# A short run of a benchmark program as a test labelled "bench" (and "desktop" with DESKTOP, run like the
# desktop tests): few iterations through its real code path, its exit status checked, so that no change
# breaks a benchmark unseen. Its figures mean nothing at that size and are not checked.
function(pelm_add_benchmark_run target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "DESKTOP" "TIMEOUT" "ARGS")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 180)
    endif()
    set(name "bench.${target}")
    set(labels bench)
    set(command $<TARGET_FILE:${target}> ${ARG_ARGS})
    if(ARG_DESKTOP)
        list(APPEND labels desktop)
        list(PREPEND command "${PELM_DESKTOP_TEST_LAUNCHER}")
        pelm_test_place_properties(place desktop)
    else()
        pelm_test_place_properties(place unit)
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ${place})
endfunction()
