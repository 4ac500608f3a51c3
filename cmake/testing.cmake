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

# zorvalin_add_test(NAME [WRITES_FILES] SOURCES a.cpp b.cpp LIBS lib1 lib2
#                   [RESOURCE_LOCK lock...] [TIMEOUT s])
# One test executable is one CTest test; under the Windows preset CTest runs it through
# the cross-compiling emulator (Wine). Every test sees tests/support (test_wait.h); one
# that WRITES_FILES gets test_folder.h too: a temporary folder of its own, named after it.
function(zorvalin_add_test name)
  cmake_parse_arguments(T "WRITES_FILES" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_WRITES_FILES)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_folder.cpp)
    target_compile_definitions(${name} PRIVATE ZORVALIN_TEST_NAME="${name}")
    target_link_libraries(${name} PRIVATE zv_platform)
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

# zorvalin_add_test_drivers(NAME): the test registers its drivers in a folder of its own
# (Linux), or in the Wine prefix's registry, which every Windows test shares (a lock then
# keeps such tests apart).
function(zorvalin_add_test_drivers name)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK driver_registry)
  else()
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "ZORVALIN_DRIVER_DIR=${CMAKE_CURRENT_BINARY_DIR}/registered-drivers/${name}")
  endif()
endfunction()

# zorvalin_add_server_test(NAME a.cpp b.cpp ...): a test that starts the real server and
# registers sim drivers. Each test process uses an object-name instance of its own
# (own_instance.cpp), so such tests run side by side. The calling folder names its
# server-starting support file in server_test_support; its own folder and tests/integration
# are on the include path.
function(zorvalin_add_server_test name)
  zorvalin_add_test(${name} WRITES_FILES
    SOURCES ${ARGN} ${server_test_support} ${PROJECT_SOURCE_DIR}/tests/integration/own_instance.cpp
    LIBS zorvalin-client zv_platform)
  add_dependencies(${name} zorvalin-server zorvalin_sim)
  target_include_directories(${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/integration)
  target_compile_definitions(${name} PRIVATE
    ZORVALIN_SERVER_NAME="$<TARGET_FILE_NAME:zorvalin-server>"
    ZORVALIN_SIM_NAME="$<TARGET_FILE_NAME:zorvalin_sim>")
  zorvalin_add_test_drivers(${name})
endfunction()
