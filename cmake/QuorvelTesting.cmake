# GoogleTest for every build target, and how test programs become CTest entries.
#
# Native builds use the system's GoogleTest. Cross builds compile it from the Debian source
# package (/usr/src/googletest) with the target's compiler and flags.
#
# Native test programs are split into one CTest entry per test case. Cross builds' programs
# (which may run under an emulator: Wine, or qemu-i386 where the kernel cannot run i386 code)
# are one CTest entry each, or a few shards, so that the emulator starts once per entry
# rather than once per test case.

include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
    set(QUORVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for cross targets")
    if(NOT EXISTS ${QUORVEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${QUORVEL_GOOGLETEST_SOURCE}; "
                            "install the googletest package (scripts/install-deps)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    if(WIN32)
        # mingw-w64's win32 thread model: GoogleTest uses Windows threads, not pthreads, and
        # a customisation header (found ahead of GoogleTest's own empty one, by GoogleTest
        # and by every test) replaces the one part built on std::mutex.
        set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
        include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/googletest-mingw)
    endif()
    add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()

# quorvel_add_gtest(<target> [WORKING_DIRECTORY <dir>] [ON_WIN32] [SHARDS <n>])
#
# Registers the GoogleTest program <target> with CTest. ON_WIN32 labels it `win32`: the win32
# test preset runs only tests with that label, because under i386 Wine on a 64-bit-only
# kernel every program spends minutes in Wine's start-up. SHARDS splits a cross build's
# program into <n> entries that each run every n-th test (GoogleTest's sharding), so that a
# long program under an emulator stays within the time limit of one entry.
function(quorvel_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ON_WIN32" "WORKING_DIRECTORY;SHARDS" "")
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    if(NOT CMAKE_CROSSCOMPILING)
        gtest_discover_tests(${target} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
        return()
    endif()
    if(NOT arg_SHARDS)
        set(arg_SHARDS 1)
    endif()
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(shard RANGE ${last})
        set(name ${target})
        if(arg_SHARDS GREATER 1)
            set(name ${target}_${shard})
        endif()
        # One entry per program (or shard): run-gtest-program turns a run that skipped tests
        # into exit code 77, which CTest counts as skipped and lists (natively each skipped
        # test case is its own skipped entry).
        add_test(NAME ${name}
            COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-gtest-program ${CMAKE_CROSSCOMPILING_EMULATOR}
                    $<TARGET_FILE:${target}> --gtest_color=no
            WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
        if(arg_SHARDS GREATER 1)
            set_tests_properties(${name} PROPERTIES
                ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}")
        endif()
        if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
            set_tests_properties(${name} PROPERTIES TIMEOUT 1500 RUN_SERIAL ON)
        else()
            set_tests_properties(${name} PROPERTIES TIMEOUT 600)
        endif()
        if(arg_ON_WIN32)
            set_tests_properties(${name} PROPERTIES LABELS win32)
        endif()
    endforeach()
endfunction()
