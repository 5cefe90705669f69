# TandrelSetup.exe under Wine: a silent install into a scratch folder, the files and the
# Start-menu entry in place, the installed tandrel.exe coming up with its data folder beside it,
# then a silent uninstall that removes the program and keeps the data folder.
#   -DEMULATOR=<wine> -DINSTALLER=<TandrelSetup.exe> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(target ${WORK}/Tandrel)
string(REPLACE "/" "\\" target_windows "Z:${target}")
# No menu entries of the host's desktop from the Start-menu shortcut.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
unset(ENV{TANDREL_BASE_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} ended with ${status}:\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

set(program_files tandrel.exe Disclaimer.md tandrel-mt5-bridge.py tandrel-mt5-bridge-README.md Uninstall.exe)
set(uninstall_key "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tandrel")

# /D= comes last and takes the rest of the line, spaces included.
run("the silent install" ${EMULATOR} ${INSTALLER} /S /D=${target_windows})
foreach(name IN LISTS program_files)
  if(NOT EXISTS ${target}/${name})
    message(FATAL_ERROR "not installed: ${name}")
  endif()
endforeach()
file(GLOB shortcut "$ENV{WINEPREFIX}/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tandrel/Tandrel.lnk")
if(NOT shortcut)
  message(FATAL_ERROR "no Start-menu entry")
endif()
run("the uninstall entry" ${EMULATOR} reg query ${uninstall_key} /v QuietUninstallString)

# The installed client comes up, meets the end of its input at the terms prompt and leaves its
# data folder beside itself.
run("the installed tandrel.exe" ${EMULATOR} ${target}/tandrel.exe)
string(FIND "${run_output}" "[BOT] TRADING TANDREL" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed tandrel.exe showed no banner:\n${run_output}")
endif()
file(GLOB logs ${target}/TandrelData/logs/tandrel_*.log)
if(NOT logs)
  message(FATAL_ERROR "no log file in ${target}/TandrelData/logs")
endif()

# The uninstaller runs from a copy, as it does on its own (it copies itself to the temporary
# folder), but waited for here: _?= tells the copy where the installation is.
file(COPY_FILE ${target}/Uninstall.exe ${WORK}/uninstall-copy.exe)
run("the silent uninstall" ${EMULATOR} ${WORK}/uninstall-copy.exe /S _?=${target_windows})
foreach(name IN LISTS program_files)
  if(EXISTS ${target}/${name})
    message(FATAL_ERROR "left behind by the uninstall: ${name}")
  endif()
endforeach()
file(GLOB shortcut_after "$ENV{WINEPREFIX}/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tandrel")
if(shortcut_after)
  message(FATAL_ERROR "the Start-menu folder is left behind")
endif()
execute_process(COMMAND ${EMULATOR} reg query ${uninstall_key} OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "the uninstall entry is left behind")
endif()
if(NOT EXISTS ${target}/TandrelData/logs)
  message(FATAL_ERROR "the uninstall removed the data folder")
endif()
file(GLOB remaining RELATIVE ${target} ${target}/*)
if(NOT remaining STREQUAL "TandrelData")
  message(FATAL_ERROR "left in the install folder: ${remaining}")
endif()
file(REMOVE_RECURSE ${WORK})
