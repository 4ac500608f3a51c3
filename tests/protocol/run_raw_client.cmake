# Registers a sim driver that records what it plays, runs raw_client against the server,
# and compares the recording with the pattern the client played.
# -D RUN (the emulator, or empty), REGISTER, SIM, SERVER, CLIENT, CHECK, RECORDING (the
# file as this script sees it), RECORDING_FOR_DRIVER (as the driver sees it).
separate_arguments(run UNIX_COMMAND "${RUN}")
get_filename_component(recording_folder "${RECORDING}" DIRECTORY)
file(MAKE_DIRECTORY "${recording_folder}")
# A recording left from an earlier run must not pass for this one's.
file(REMOVE "${RECORDING}")
execute_process(COMMAND ${run} ${REGISTER} add raw-client-sim --description "Raw Client Sim"
                        --clsid {5A0E7A10-2B6C-4D1E-9F00-00000000D001} --library ${SIM}
                        --settings "outputs=2;types=16;buffer=512;mode=realtime;record_skip_silence=1;record=${RECORDING_FOR_DRIVER}"
                RESULT_VARIABLE registered)
if(NOT registered EQUAL 0)
  message(FATAL_ERROR "the sim driver could not be registered (${registered})")
endif()
execute_process(COMMAND ${run} ${CLIENT} ${SERVER} "Raw Client Sim" RESULT_VARIABLE played)
execute_process(COMMAND ${run} ${REGISTER} remove raw-client-sim)
if(NOT played EQUAL 0)
  message(FATAL_ERROR "raw_client failed (${played})")
endif()
execute_process(COMMAND ${run} ${CHECK} ${RECORDING_FOR_DRIVER} RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the recording is not the second that raw_client played (${checked})")
endif()
