# Runs a command and checks how it ended: exactly the exit code EXIT (a crash or a signal is
# never taken for it, whatever EXIT is), and what it printed matching PATTERN. With ERROR_LINE
# set, the error stream must hold exactly one line, the standard output nothing, and PATTERN is
# matched against that line; without it, against standard output followed by the error
# stream. The command's words are joined by @@ in COMMAND, so that none of them is taken for
# an option of cmake itself.
#
#   cmake -DEXIT=<code> -DPATTERN=<regex> [-DERROR_LINE=ON] -DCOMMAND=<word>@@<word>... -P expect_run.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "@@" ";" command "${COMMAND}")
list(FILTER command EXCLUDE REGEX "^$")

execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
# A program ended by a signal gives its name ("Segmentation fault", "Child aborted"), not a number.
if(NOT code MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the command crashed (${code}), expected exit code ${EXIT}; output:\n${out}\n${err}")
endif()
if(NOT code EQUAL EXIT)
    message(FATAL_ERROR "exit code ${code}, expected ${EXIT}; output:\n${out}\n${err}")
endif()
if(ERROR_LINE)
    if(NOT out STREQUAL "")
        message(FATAL_ERROR "expected nothing on the standard output beside the error line, got:\n${out}")
    endif()
    string(REGEX REPLACE "\r?\n$" "" err "${err}")
    if(err STREQUAL "" OR err MATCHES "\n")
        message(FATAL_ERROR "expected one line on the error stream, got:\n${err}")
    endif()
    set(printed "${err}")
else()
    set(printed "${out}${err}")
endif()
if(NOT printed MATCHES "${PATTERN}")
    message(FATAL_ERROR "the output does not match '${PATTERN}':\n${printed}")
endif()
message(STATUS "exit code ${code} as expected, output matches '${PATTERN}'")
