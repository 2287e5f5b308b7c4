# What a Windows user names reaches that file and no other, and what cannot be written is
# refused before any work. Names outside the legacy code page: a render to a fullwidth "ａ.wav"
# beside an "a.wav", from it to an accented name, through a plug-in under an accented name, and
# to a name of fullwidth dots and a fullwidth backslash, which is one file in the folder, not a
# way out of it. Refused before the render with exit 1 and no summary: a device name, a
# read-only target. A hidden target stays hidden. The earlier files keep their bytes and
# nothing else appears. And a folder of plug-ins validated two at a time, and a render with a
# settings file and an automation file.
#
#   cmake -DWINE=<word>@@... -DTOOL=<program> -DPLUGIN=<library> -DFOLDER=<dir> -P expect_windows_names.cmake
string(REPLACE "@@" ";" wine "${WINE}")
set(earlier "the user's earlier render, not to be lost")

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/inside")
foreach(kept inside/a.wav inside/locked.wav inside/hidden.wav escape.wav)
    file(WRITE "${FOLDER}/${kept}" "${earlier}")
endforeach()
file(COPY_FILE "${PLUGIN}" "${FOLDER}/inside/plügin.dll")
execute_process(COMMAND ${wine} attrib +r locked.wav WORKING_DIRECTORY "${FOLDER}/inside")
execute_process(COMMAND ${wine} attrib +h hidden.wav WORKING_DIRECTORY "${FOLDER}/inside")

# render(<exit code> <error pattern> <arguments>...)
function(render expected pattern)
    execute_process(COMMAND ${wine} ${TOOL} render plügin.dll ${ARGN} WORKING_DIRECTORY "${FOLDER}/inside"
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code STREQUAL expected OR NOT err MATCHES "${pattern}" OR (expected STREQUAL "1" AND out))
        message(FATAL_ERROR "render ${ARGN}: exit code ${code}, expected ${expected} and '${pattern}'\n${out}${err}")
    endif()
endfunction()
render(0 "^$" -o ａ.wav)
render(0 "^$" -i ａ.wav -o café.wav)
render(0 "^$" -o ．．＼escape.wav)
render(0 "^$" -o hidden.wav)
render(1 "names a device on Windows" -o nul.wav)
render(1 "names a device on Windows" -o COM1.wav)
render(1 "it is read-only" -o locked.wav)

foreach(kept inside/a.wav inside/locked.wav escape.wav)
    file(READ "${FOLDER}/${kept}" after)
    if(NOT after STREQUAL earlier)
        message(FATAL_ERROR "${kept} was changed")
    endif()
endforeach()
execute_process(COMMAND ${wine} attrib hidden.wav WORKING_DIRECTORY "${FOLDER}/inside" OUTPUT_VARIABLE shown)
if(NOT shown MATCHES "^[A ]*H")
    message(FATAL_ERROR "hidden.wav lost its hidden attribute: ${shown}")
endif()
file(GLOB_RECURSE found RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
set(expected escape.wav inside/a.wav inside/café.wav inside/hidden.wav inside/locked.wav inside/plügin.dll
    inside/ａ.wav inside/．．＼escape.wav)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "the folder holds ${found}\n expected ${expected}")
endif()

# Several plug-ins at once, two at a time, from a folder whose name a command interpreter would
# expand: each reaches its own run under its own name.
file(MAKE_DIRECTORY "${FOLDER}/100%PATH%")
file(COPY_FILE "${PLUGIN}" "${FOLDER}/100%PATH%/one.dll")
file(COPY_FILE "${PLUGIN}" "${FOLDER}/100%PATH%/twö.dll")
execute_process(COMMAND ${wine} ${TOOL} validate -j 2 --only record --seed 1 100%PATH% WORKING_DIRECTORY "${FOLDER}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL 0 OR NOT out MATCHES "twö.dll: VALID.*2 plug-ins: 2 valid, 0 invalid")
    message(FATAL_ERROR "validate -j 2 of a folder: exit code ${code}\n${out}${err}")
endif()

# A settings file and an automation file cross to the Windows worker whole: the renders with
# them give the bytes of the same settings given by --set.
function(tool)
    execute_process(COMMAND ${wine} ${TOOL} ${ARGN} WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE code ERROR_VARIABLE err)
    if(NOT code STREQUAL 0)
        message(FATAL_ERROR "${ARGN}: exit code ${code}\n${err}")
    endif()
endfunction()
file(WRITE "${FOLDER}/still.csv" "time,parameter,value\n0,LDur,0.7\n")
file(COPY_FILE "${PLUGIN}" "${FOLDER}/effect.dll")
tool(settings effect.dll -o loud.json --set LAmp=0.3)
tool(render effect.dll -o by-set.wav --set LAmp=0.3 --set LDur=0.7)
tool(render effect.dll -o by-files.wav --settings loud.json --automation still.csv)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${FOLDER}/by-set.wav" "${FOLDER}/by-files.wav"
    RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "the render with a settings and an automation file differs from the one with --set")
endif()
message(STATUS "every name reached its own file, and only that; two plug-ins validated two at a time; settings "
               "and automation files rendered as --set")
