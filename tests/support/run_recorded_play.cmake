# Registers a sim driver that records what it plays, runs a client program against the
# server beside it, and has recording_check compare the recording with what the client
# played, bit for bit.
# -D RUN (what runs the programs: the emulator, a wrapper, or empty), REGISTER, SIM, SERVER,
# CLIENT, CHECK, KEY, DESCRIPTION, CLSID (of the driver entry), FOLDER (where the recording
# goes, as this script sees it), FOLDER_FOR_PROGRAMS (the same, as the programs see it),
# WRITTEN_COPY (ON: the client also writes a copy of what it played, which the check takes
# in place of its own pattern).
separate_arguments(run UNIX_COMMAND "${RUN}")
file(MAKE_DIRECTORY "${FOLDER}")
# Files left from an earlier run must not pass for this one's.
file(REMOVE "${FOLDER}/recording.wav" "${FOLDER}/written.pcm")
set(copy)
if(WRITTEN_COPY)
  set(copy "${FOLDER_FOR_PROGRAMS}/written.pcm")
endif()
get_filename_component(client_name "${CLIENT}" NAME_WE)
execute_process(COMMAND ${run} ${REGISTER} add ${KEY} --description "${DESCRIPTION}"
                        --clsid ${CLSID} --library ${SIM}
                        --settings "outputs=2;types=16;buffer=512;mode=realtime;record_skip_silence=1;record=${FOLDER_FOR_PROGRAMS}/recording.wav"
                RESULT_VARIABLE registered)
if(NOT registered EQUAL 0)
  message(FATAL_ERROR "the sim driver could not be registered (${registered})")
endif()
execute_process(COMMAND ${run} ${CLIENT} ${SERVER} "${DESCRIPTION}" ${copy} RESULT_VARIABLE played)
execute_process(COMMAND ${run} ${REGISTER} remove ${KEY})
if(NOT played EQUAL 0)
  message(FATAL_ERROR "${client_name} failed (${played})")
endif()
execute_process(COMMAND ${run} ${CHECK} "${FOLDER_FOR_PROGRAMS}/recording.wav" ${copy}
                RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the recording is not what ${client_name} played (${checked})")
endif()
