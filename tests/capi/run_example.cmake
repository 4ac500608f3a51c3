# Registers the sim driver for the example, runs examples/minimal_client against the
# server beside it, and compares the driver's recording with the copy of what the example
# wrote, bit for bit. -D RUN (the emulator, or empty), REGISTER, SIM, EXAMPLE, SERVER,
# CHECK, FOLDER (where the recording and the copy go, as this script sees it),
# FOLDER_FOR_PROGRAMS (the same, as the programs see it).
separate_arguments(run UNIX_COMMAND "${RUN}")
file(MAKE_DIRECTORY "${FOLDER}")
# Files left from an earlier run must not pass for this one's.
file(REMOVE "${FOLDER}/recording.wav" "${FOLDER}/written.pcm")
execute_process(COMMAND ${run} ${REGISTER} add example-sim --description "Example Sim"
                        --clsid {5A0E7A10-2B6C-4D1E-9F00-00000000E001} --library ${SIM}
                        --settings "outputs=2;types=16;buffer=512;mode=realtime;record_skip_silence=1;record=${FOLDER_FOR_PROGRAMS}/recording.wav"
                RESULT_VARIABLE registered)
if(NOT registered EQUAL 0)
  message(FATAL_ERROR "the sim driver could not be registered (${registered})")
endif()
execute_process(COMMAND ${run} ${EXAMPLE} ${SERVER} "Example Sim" "${FOLDER_FOR_PROGRAMS}/written.pcm"
                RESULT_VARIABLE played)
execute_process(COMMAND ${run} ${REGISTER} remove example-sim)
if(NOT played EQUAL 0)
  message(FATAL_ERROR "minimal_client failed (${played})")
endif()
execute_process(COMMAND ${run} ${CHECK} "${FOLDER_FOR_PROGRAMS}/recording.wav" "${FOLDER_FOR_PROGRAMS}/written.pcm"
                RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the recording is not what minimal_client wrote (${checked})")
endif()
