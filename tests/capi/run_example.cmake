# Registers the sim driver for the example, then runs examples/minimal_client against the
# server beside it. -D RUN (the emulator, or empty), REGISTER, SIM, EXAMPLE, SERVER.
separate_arguments(run UNIX_COMMAND "${RUN}")
execute_process(COMMAND ${run} ${REGISTER} add example-sim --description "Example Sim"
                        --clsid {5A0E7A10-2B6C-4D1E-9F00-00000000E001} --library ${SIM}
                        --settings "outputs=2;buffer=512;mode=realtime"
                RESULT_VARIABLE registered)
if(NOT registered EQUAL 0)
  message(FATAL_ERROR "the sim driver could not be registered (${registered})")
endif()
execute_process(COMMAND ${run} ${EXAMPLE} ${SERVER} "Example Sim" RESULT_VARIABLE played)
execute_process(COMMAND ${run} ${REGISTER} remove example-sim)
if(NOT played EQUAL 0)
  message(FATAL_ERROR "minimal_client failed (${played})")
endif()
