# Run by `cmake --install`: records in the installed static library the folder of the
# installed programs, so that a program linked with it, wherever it lies, finds the server.
# installed_programs.cpp is compiled again with that folder's bytes and replaces its empty
# twin in the archive (a member of the same name). Takes ZORVALIN_ARCHIVE, ZORVALIN_PROGRAMS
# (the folder, ending in a separator, as the prefix names it, without DESTDIR),
# ZORVALIN_SOURCE, ZORVALIN_WORK, ZORVALIN_COMPILE (the compiler, then its flags as one
# string), ZORVALIN_AR and ZORVALIN_RANLIB.
file(REMOVE_RECURSE ${ZORVALIN_WORK})
file(MAKE_DIRECTORY ${ZORVALIN_WORK})

execute_process(COMMAND ${ZORVALIN_AR} t ${ZORVALIN_ARCHIVE}
                OUTPUT_VARIABLE members RESULT_VARIABLE failed)
string(REGEX MATCH "(^|\n)(installed_programs\\.cpp\\.[a-z]+)\n" found "${members}")
if(failed OR NOT CMAKE_MATCH_2)
  message(FATAL_ERROR "${ZORVALIN_ARCHIVE} holds no installed_programs object")
endif()
set(member ${CMAKE_MATCH_2})

# Bytes, not a string literal, so that no character of the path needs quoting.
string(HEX "${ZORVALIN_PROGRAMS}" hex)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
list(POP_FRONT ZORVALIN_COMPILE compiler)
separate_arguments(flags UNIX_COMMAND "${ZORVALIN_COMPILE}")
execute_process(COMMAND ${compiler} ${flags} -c "-DZORVALIN_INSTALLED_PROGRAMS=${bytes}0"
                        ${ZORVALIN_SOURCE} -o ${member}
                WORKING_DIRECTORY ${ZORVALIN_WORK} RESULT_VARIABLE failed)
if(NOT failed)
  execute_process(COMMAND ${ZORVALIN_AR} r ${ZORVALIN_ARCHIVE} ${member}
                  WORKING_DIRECTORY ${ZORVALIN_WORK} RESULT_VARIABLE failed)
endif()
if(NOT failed AND ZORVALIN_RANLIB)
  execute_process(COMMAND ${ZORVALIN_RANLIB} ${ZORVALIN_ARCHIVE} RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "the programs' folder could not be recorded in ${ZORVALIN_ARCHIVE}")
endif()
message(STATUS "Recorded ${ZORVALIN_PROGRAMS} in ${ZORVALIN_ARCHIVE}")
