# Installs the build tree into a fresh prefix, checks the layout, builds the C example
# against the installed files with a separate project, and plays it through the installed
# server and sim driver. -D BUILD_DIR, WORK_DIR, SOURCE_DIR, GENERATOR, [TOOLCHAIN, RUN].
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

if(TOOLCHAIN)
  set(expected bin/zorvalin-server.exe bin/zorvalin-play.exe bin/zorvalin-register.exe
      bin/zorvalin-client.dll bin/zorvalin_sim.dll lib/libzorvalin-client.dll.a
      lib/zorvalin-client.lib lib/libzorvalin-client.a)
  set(server ${prefix}/bin/zorvalin-server.exe)
  set(register ${prefix}/bin/zorvalin-register.exe)
  set(sim Z:${prefix}/bin/zorvalin_sim.dll)
  set(server Z:${server})
else()
  set(expected bin/zorvalin-server bin/zorvalin-play bin/zorvalin-register
      lib/libzorvalin-client.so lib/libzorvalin-client.a lib/zorvalin/zorvalin_sim.so
      lib/pkgconfig/zorvalin-client.pc)
  set(server ${prefix}/bin/zorvalin-server)
  set(register ${prefix}/bin/zorvalin-register)
  set(sim ${prefix}/lib/zorvalin/zorvalin_sim.so)
endif()
list(APPEND expected include/zorvalin/client.h lib/cmake/Zorvalin/ZorvalinConfig.cmake
     lib/cmake/Zorvalin/ZorvalinConfigVersion.cmake share/doc/zorvalin/protocol.md
     share/doc/zorvalin/README.md share/doc/zorvalin/examples/minimal_client.c)
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(consumer ${WORK_DIR}/consumer)
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${consumer}
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DEXAMPLE_SOURCE=${prefix}/share/doc/zorvalin/examples/minimal_client.c)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${prefix})
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${configure} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the consumer project did not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the consumer project did not build:\n${out}")
endif()

separate_arguments(run UNIX_COMMAND "${RUN}")
execute_process(COMMAND ${run} ${register} add install-sim --description "Installed Sim"
                        --clsid {5A0E7A10-2B6C-4D1E-9F00-00000000E002} --library ${sim}
                        --settings "outputs=2;buffer=512;mode=fast"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the installed sim driver could not be registered")
endif()
file(GLOB programs ${consumer}/minimal_client_*)
list(FILTER programs EXCLUDE REGEX "\\.(manifest|pdb)$")
set(failures "")
foreach(program ${programs})
  if(TOOLCHAIN)
    # The DLL beside the program, as an installer would not, but a plug-in's host does.
    file(COPY ${prefix}/bin/zorvalin-client.dll DESTINATION ${consumer})
  endif()
  execute_process(COMMAND ${run} ${program} ${server} "Installed Sim"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "${program}: ${out}")
  if(failed)
    list(APPEND failures ${program})
  endif()
endforeach()
execute_process(COMMAND ${run} ${register} remove install-sim)
list(LENGTH programs count)
if(count LESS 2 OR failures)
  message(FATAL_ERROR "the installed example failed: ${failures} (${count} programs)")
endif()
