# Runs tandrel.exe through Wine with its input closed, from a scratch base folder: the client
# must come up (banner, log file, terms text), meet the end of its input at the terms prompt
# and end with status 0, leaving no error line.
file(REMOVE_RECURSE ${BASE})
file(MAKE_DIRECTORY ${BASE})
set(ENV{TANDREL_BASE_DIR} ${BASE})
execute_process(COMMAND ${EMULATOR} ${EXE}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
  TIMEOUT 60)
set(all "${out}${err}")
message("${all}")
foreach(expected "[BOT] TRADING TANDREL" "Sistema de logs iniciado" "Términos de Uso y Aviso de Riesgos")
  string(FIND "${all}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}")
  endif()
endforeach()
string(FIND "${all}" " - ERROR - " error_at)
if(NOT error_at EQUAL -1)
  message(FATAL_ERROR "an error line was logged")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tandrel.exe ended with ${status}")
endif()
file(GLOB logs ${BASE}/TandrelData/logs/tandrel_*.log)
if(NOT logs)
  message(FATAL_ERROR "no log file in ${BASE}/TandrelData/logs")
endif()
