# GoogleTest is built from source for every preset, so the sanitizer presets and the
# MinGW cross build get a library compiled with their own flags.
if(ZORVALIN_TESTS)
  set(ZORVALIN_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZORVALIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  enable_testing()
endif()

# A suite whose code, and the code it tests, runs on one thread: ThreadSanitizer has nothing
# to find there (no second thread, no lock), so the ThreadSanitizer build neither builds nor
# runs it. Every other build does.
function(zorvalin_skipped_as_single_threaded variable single_threaded)
  if(single_threaded AND ZORVALIN_SANITIZE STREQUAL "thread")
    set(${variable} ON PARENT_SCOPE)
  else()
    set(${variable} OFF PARENT_SCOPE)
  endif()
endfunction()

# zorvalin_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [RESOURCE_LOCK lock...] [TIMEOUT s]
#                   [SINGLE_THREADED])
# One test executable is one CTest test; under the Windows preset CTest runs it through
# the cross-compiling emulator (Wine). Every test links tests/support (zv_test_support),
# which gives it its main, a temporary folder of its own (test_folder.h) and the shared
# helpers. A SINGLE_THREADED suite's target exists in the ThreadSanitizer build, unbuilt and
# with no test, so that what its folder says of it still holds.
function(zorvalin_add_test name)
  cmake_parse_arguments(T "SINGLE_THREADED" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  zorvalin_skipped_as_single_threaded(skipped ${T_SINGLE_THREADED})
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE zv_test_support ${T_LIBS})
  target_precompile_headers(${name} REUSE_FROM zv_test_precompiled_header)
  if(skipped)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# zorvalin_driver_list(VARIABLE LIST): "NAME=VALUE" for a test's environment that gives it a
# driver list of its own, named LIST: a folder (Linux) or a registry key of the Wine
# prefix (Windows), so that tests registering drivers run side by side.
function(zorvalin_driver_list variable list)
  if(WIN32)
    set(${variable} "ZORVALIN_DRIVER_KEY=SOFTWARE\\Zorvalin\\TestDrivers\\${list}" PARENT_SCOPE)
  else()
    set(${variable} "ZORVALIN_DRIVER_DIR=${CMAKE_CURRENT_BINARY_DIR}/registered-drivers/${list}"
        PARENT_SCOPE)
  endif()
endfunction()

# zorvalin_add_test_drivers(NAME): the test registers its drivers in a list of its own.
function(zorvalin_add_test_drivers name)
  zorvalin_driver_list(drivers ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${drivers}")
endfunction()

# zorvalin_add_server_test(NAME a.cpp b.cpp ... [SHARED_CLIENT] [LIBS lib...]): a test that
# starts the real server and registers sim drivers, through the static client library
# (server_process.h and server_under_test.h need it) or, with SHARED_CLIENT, the shared one.
# Each test process uses an object-name instance of its own, so such tests run side by side.
function(zorvalin_add_server_test name)
  cmake_parse_arguments(S "SHARED_CLIENT" "" "LIBS" ${ARGN})
  set(client zorvalin-client)
  if(S_SHARED_CLIENT)
    set(client zorvalin-client-shared)
  endif()
  zorvalin_add_test(${name} SOURCES ${S_UNPARSED_ARGUMENTS} LIBS ${client} zv_platform ${S_LIBS})
  add_dependencies(${name} zorvalin-server zorvalin_sim)
  target_compile_definitions(${name} PRIVATE
    ZORVALIN_SERVER_NAME="$<TARGET_FILE_NAME:zorvalin-server>"
    ZORVALIN_SIM_NAME="$<TARGET_FILE_NAME:zorvalin_sim>")
  zorvalin_add_test_drivers(${name})
endfunction()

# zorvalin_add_recorded_play_test(NAME CLIENT target FOLDER name INSTANCE prefix KEY key
#                                 DESCRIPTION text CLSID {...} [WRITTEN_COPY] [RUN program]):
# a client program plays through the real server and a sim driver registered by
# zorvalin-register, and recording_check compares the driver's recording with what it
# played (tests/support/run_recorded_play.cmake). The files go to FOLDER under the calling
# folder's build folder; the instance is "<INSTANCE>-<hash of this build tree>". RUN (Linux
# only) runs the programs under a wrapper; under Windows they run under Wine and see the
# build tree through drive Z:.
function(zorvalin_add_recorded_play_test name)
  cmake_parse_arguments(P "WRITTEN_COPY" "CLIENT;FOLDER;INSTANCE;KEY;DESCRIPTION;CLSID;RUN" "" ${ARGN})
  string(MD5 tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree_hash}" 0 10 tree_hash)
  if(WIN32)
    set(run ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(windows_drive "Z:")
  else()
    set(run "${P_RUN}")
    set(windows_drive "")
  endif()
  if(P_WRITTEN_COPY)
    set(written_copy ON)
  else()
    set(written_copy OFF)
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${P_FOLDER})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND}
    "-DRUN=${run}"
    -DREGISTER=$<TARGET_FILE:zorvalin-register>
    -DSIM=${windows_drive}$<TARGET_FILE:zorvalin_sim>
    -DSERVER=${windows_drive}$<TARGET_FILE:zorvalin-server>
    -DCLIENT=$<TARGET_FILE:${P_CLIENT}>
    -DCHECK=$<TARGET_FILE:recording_check>
    -DKEY=${P_KEY} "-DDESCRIPTION=${P_DESCRIPTION}" -DCLSID=${P_CLSID}
    -DFOLDER=${folder}
    -DFOLDER_FOR_PROGRAMS=${windows_drive}${folder}
    -DWRITTEN_COPY=${written_copy}
    -P ${PROJECT_SOURCE_DIR}/tests/support/run_recorded_play.cmake)
  zorvalin_driver_list(drivers ${P_FOLDER})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "ZORVALIN_INSTANCE=${P_INSTANCE}-${tree_hash};${drivers}")
endfunction()
