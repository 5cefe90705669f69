# Runs a Windows test program on a desktop of its own: Wine on a virtual X server (xvfb-run), in a
# Wine prefix used by nothing else. Wine gives every program of a prefix the desktop of the
# first one that needed it, so a suite without a display running in the shared prefix would
# leave this one without windows.
#   -DEMULATOR=<wine> -DXVFB_RUN=<xvfb-run> -DPREFIX=<Wine prefix> -DPROGRAM=<test .exe>
set(ENV{WINEPREFIX} ${PREFIX})
get_filename_component(wine_folder ${EMULATOR} DIRECTORY)
find_program(wineserver NAMES wineserver PATHS ${wine_folder} NO_DEFAULT_PATH)
if(EXISTS ${PREFIX}/system.reg)
  # A server left from an earlier run would still know that run's X server.
  execute_process(COMMAND ${wineserver} -k OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
  execute_process(COMMAND ${wineserver} -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
else()
  execute_process(COMMAND ${EMULATOR} wineboot -i OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot could not make ${PREFIX}: ${status}")
  endif()
endif()
execute_process(COMMAND ${XVFB_RUN} -a ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status TIMEOUT 120)
execute_process(COMMAND ${wineserver} -k OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}")
endif()
