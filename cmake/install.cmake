# What `cmake --install` lays out: programs in bin/, the client library in lib/ (the DLL
# beside the programs on Windows), the header in include/zorvalin/, the docs in
# share/doc/zorvalin/, the CMake package (find_package(Zorvalin) gives Zorvalin::client)
# and, on Linux, zorvalin-client.pc for pkg-config. Drivers go to bin/ on Windows (COM
# servers are registered by path) and to lib/zorvalin/ on Linux.
include(CMakePackageConfigHelpers)

set(program_dir bin)
set(library_dir lib)
# The shared library finds the installed server from its own folder: the programs' on
# Windows, where the DLL is a run-time file, the libraries' elsewhere.
if(WIN32)
  set(shared_library_dir ${program_dir})
else()
  set(shared_library_dir ${library_dir})
endif()
file(RELATIVE_PATH programs_from_library /${shared_library_dir} /${program_dir})
if(programs_from_library)
  string(APPEND programs_from_library /)
endif()
target_compile_definitions(zv_client_objects PRIVATE
  ZORVALIN_PROGRAMS_FROM_LIBRARY="${programs_from_library}")

set_target_properties(zorvalin-client-shared PROPERTIES EXPORT_NAME client)
set_target_properties(zorvalin-client PROPERTIES EXPORT_NAME client_static)
install(TARGETS zorvalin-client-shared zorvalin-client EXPORT ZorvalinTargets
  RUNTIME DESTINATION ${program_dir}
  LIBRARY DESTINATION ${library_dir}
  ARCHIVE DESTINATION ${library_dir})
install(FILES ${PROJECT_SOURCE_DIR}/include/zorvalin/client.h DESTINATION include/zorvalin)

# A program linked with the static library may lie anywhere, so the installed archive
# carries the programs' folder of the prefix it is installed into (record_programs.cmake).
if(WIN32)
  set(pic_flag "")
else()
  set(pic_flag -fPIC)
endif()
install(CODE "
  set(ZORVALIN_ARCHIVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${library_dir}/$<TARGET_FILE_NAME:zorvalin-client>\")
  set(ZORVALIN_PROGRAMS \"\${CMAKE_INSTALL_PREFIX}/${program_dir}/\")
  set(ZORVALIN_SOURCE \"${PROJECT_SOURCE_DIR}/client/installed_programs.cpp\")
  set(ZORVALIN_WORK \"${PROJECT_BINARY_DIR}/installed-programs\")
  set(ZORVALIN_COMPILE \"${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS} ${pic_flag}\")
  set(ZORVALIN_AR \"${CMAKE_AR}\")
  set(ZORVALIN_RANLIB \"${CMAKE_RANLIB}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/record_programs.cmake\")
")
if(WIN32)
  install(FILES ${ZORVALIN_MSVC_IMPORT_LIBRARY} DESTINATION ${library_dir})
endif()

install(EXPORT ZorvalinTargets NAMESPACE Zorvalin:: DESTINATION ${library_dir}/cmake/Zorvalin)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/ZorvalinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ZorvalinConfig.cmake INSTALL_DESTINATION ${library_dir}/cmake/Zorvalin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ZorvalinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ZorvalinConfig.cmake
              ${PROJECT_BINARY_DIR}/package/ZorvalinConfigVersion.cmake
        DESTINATION ${library_dir}/cmake/Zorvalin)
if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/zorvalin-client.pc.in
    ${PROJECT_BINARY_DIR}/package/zorvalin-client.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/zorvalin-client.pc DESTINATION ${library_dir}/pkgconfig)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
  DESTINATION share/doc/zorvalin)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_client.c
  DESTINATION share/doc/zorvalin/examples)

if(NOT ZORVALIN_CLIENT_ONLY)
  install(TARGETS zorvalin-server zorvalin-play zorvalin-register RUNTIME DESTINATION ${program_dir})
  set(driver_targets zorvalin_sim)
  if(TARGET zorvalin_jack)
    list(APPEND driver_targets zorvalin_jack)
  endif()
  if(WIN32)
    install(TARGETS ${driver_targets} LIBRARY DESTINATION ${program_dir})
  else()
    install(TARGETS ${driver_targets} LIBRARY DESTINATION ${library_dir}/zorvalin)
  endif()
endif()

# The ALSA plug-in (Linux): the module in lib/alsa-lib/ (its rpath finds the client library
# in lib/, which finds the server in bin/), and share/alsa/alsa.conf.d/50-zorvalin.conf
# naming it by its absolute path under the prefix given at install time.
if(TARGET zorvalin_alsa_plugin)
  install(TARGETS zorvalin_alsa_plugin LIBRARY DESTINATION ${library_dir}/alsa-lib)
  install(CODE "
    set(ZORVALIN_ALSA_PLUGIN_PATH
        \"\${CMAKE_INSTALL_PREFIX}/${library_dir}/alsa-lib/$<TARGET_FILE_NAME:zorvalin_alsa_plugin>\")
    configure_file(\"${PROJECT_SOURCE_DIR}/alsa-plugin/50-zorvalin.conf.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/alsa/alsa.conf.d/50-zorvalin.conf\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/alsa/alsa.conf.d/50-zorvalin.conf\")
  ")
endif()
