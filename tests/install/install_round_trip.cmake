# Installs the build tree into a fresh prefix, checks the layout, builds the C example and
# a client that starts the installed server without a path against the installed files,
# with a separate project in C alone and in C and C++, and plays them through the installed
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
  set(program_suffix .exe)
  set(register ${prefix}/bin/zorvalin-register.exe)
  set(sim Z:${prefix}/bin/zorvalin_sim.dll)
  set(server Z:${prefix}/bin/zorvalin-server.exe)
else()
  set(expected bin/zorvalin-server bin/zorvalin-play bin/zorvalin-register
      lib/libzorvalin-client.so lib/libzorvalin-client.a lib/zorvalin/zorvalin_sim.so
      lib/pkgconfig/zorvalin-client.pc)
  set(program_suffix "")
  set(server ${prefix}/bin/zorvalin-server)
  set(register ${prefix}/bin/zorvalin-register)
  set(sim ${prefix}/lib/zorvalin/zorvalin_sim.so)
endif()
set(server_file zorvalin-server${program_suffix})
list(APPEND expected include/zorvalin/client.h lib/cmake/Zorvalin/ZorvalinConfig.cmake
     lib/cmake/Zorvalin/ZorvalinConfigVersion.cmake share/doc/zorvalin/protocol.md
     share/doc/zorvalin/README.md share/doc/zorvalin/examples/minimal_client.c)
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# pkg-config --static with the static library alone in its prefix, as a distribution's
# static package would leave it.
set(static_prefix ${WORK_DIR}/static-prefix)
if(NOT TOOLCHAIN)
  file(COPY ${prefix}/include DESTINATION ${static_prefix})
  file(COPY ${prefix}/lib/libzorvalin-client.a ${prefix}/lib/pkgconfig
       DESTINATION ${static_prefix}/lib)
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(consumers "")
foreach(with_cxx ON OFF)
  set(consumer ${WORK_DIR}/consumer-cxx-${with_cxx})
  set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${consumer}
      -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DWITH_CXX=${with_cxx}
      -DEXAMPLE_SOURCE=${prefix}/share/doc/zorvalin/examples/minimal_client.c
      -DSTATIC_PKG_CONFIG_PATH=${static_prefix}/lib/pkgconfig)
  if(TOOLCHAIN)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${prefix})
  endif()
  execute_process(COMMAND ${configure} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "the consumer project (C++: ${with_cxx}) did not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "the consumer project (C++: ${with_cxx}) did not build:\n${out}")
  endif()
  list(APPEND consumers ${consumer})
endforeach()

separate_arguments(run UNIX_COMMAND "${RUN}")
if(TOOLCHAIN)
  # The DLL found through the search path, in the installed bin/ beside the server.
  string(REPLACE "/" "\\" installed_bin "Z:${prefix}/bin")
  set(ENV{WINEPATH} ${installed_bin})
endif()
execute_process(COMMAND ${run} ${register} add install-sim --description "Installed Sim"
                        --clsid {5A0E7A10-2B6C-4D1E-9F00-00000000E002} --library ${sim}
                        --settings "outputs=2;buffer=512;mode=fast"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the installed sim driver could not be registered")
endif()

# Runs a consumer program; it fails, or names an installed server other than expected
# (when expected is not "-"), into failures.
set(failures "")
function(run_consumer expected)
  execute_process(COMMAND ${run} ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "${ARGN}: ${out}")
  if(NOT failed AND NOT expected STREQUAL "-")
    # As Wine names a file of the Linux file system: Z:\folder\file.
    set(found "(none)")
    if(out MATCHES "installed server: ([^\r\n]*)")
      string(REPLACE "\\" "/" found "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^[Zz]:" "" found "${found}")
    endif()
    if(NOT found STREQUAL expected)
      message(STATUS "installed server expected: \"${expected}\"")
      set(failed 1)
    endif()
  endif()
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    set(failures ${failures} "${command}" PARENT_SCOPE)
  endif()
endfunction()

file(REAL_PATH ${prefix}/bin/${server_file} installed_server)
set(count 0)
foreach(consumer ${consumers})
  file(GLOB programs ${consumer}/minimal_client_*)
  list(FILTER programs EXCLUDE REGEX "\\.(manifest|pdb)$")
  foreach(program ${programs})
    run_consumer(- ${program} ${server} "Installed Sim")
    math(EXPR count "${count} + 1")
  endforeach()
  set(start_shared ${consumer}/start_installed_shared${program_suffix})
  set(start_static ${consumer}/start_installed_static${program_suffix})
  # The shared library finds the server in the installed bin/ from its own folder; the
  # static one, inside a program that lies outside the prefix, through the folder its
  # install recorded; and a server beside the program comes first.
  run_consumer(${installed_server} ${start_shared} "Installed Sim")
  run_consumer(${installed_server} ${start_static} "Installed Sim")
  # With the server gone from the prefix, neither finds one and a start without a path
  # fails as not started.
  file(RENAME ${prefix}/bin/${server_file} ${WORK_DIR}/${server_file})
  run_consumer("" ${start_shared} --none)
  run_consumer("" ${start_static} --none)
  file(RENAME ${WORK_DIR}/${server_file} ${prefix}/bin/${server_file})
  file(COPY ${prefix}/bin/${server_file} DESTINATION ${consumer})
  file(REAL_PATH ${consumer}/${server_file} beside_program)
  run_consumer(${beside_program} ${start_static} "Installed Sim")
endforeach()
execute_process(COMMAND ${run} ${register} remove install-sim)
if(count LESS 4 OR failures)
  message(FATAL_ERROR "the installed clients failed: ${failures} (${count} examples)")
endif()
