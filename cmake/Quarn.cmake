# Helpers that keep a subsystem's build to a few lines.
#
#   quarn_library(tuner_server_runtime [SHARED] SOURCES a.cpp b.cpp
#                 [DEPS other_lib ...] [PRIVATE_DEPS ...] [INCLUDE_DIRS dir ...]
#                 [UNITY [UNITY_SKIP c.cpp ...]])
#   quarn_test(runtime_test LABELS runtime unit SOURCES t.cpp DEPS tuner_server_runtime
#              [TIMEOUT seconds] [NO_MAIN] [SERIAL] [LAUNCHER_SET] [NO_PCH] [SHARDS n]
#              [RUN_LIMIT seconds] [UNITY_SKIP c.cpp ...])
#   quarn_add_subdirectories()   adds every immediate sub-directory that has a CMakeLists.txt
#
# Include directories: the repository root is on every target's include path, so headers are
# included by their path from the root ("tuner-server/runtime/pmo_msgq.h").

# The libraries that stay archives in the shared flavour (QUARN_SHARED_LIBS):
# - those that link GoogleTest (found by quarn_library): GoogleTest is an archive, and a copy
#   inside a shared library would keep a test registry of its own beside the program's;
# - those of a cycle (the archives list each other, which shared libraries cannot): the TV
#   application's shell, model, stand-ins and windows, and the tuner server's device layer,
#   media server, proxy and models;
# - those whose objects call libraries they do not link (an archive gives a program only the
#   objects it uses, a shared library all of them, whose calls the program's link must then
#   resolve): the broadcast layer and the models' core;
# - the web view (platform_ui_web), which turns off one AddressSanitizer check for Qt
#   WebEngine in its programs by a default-options function AddressSanitizer reads from the
#   program itself only;
# - those that link any of these: a shared library would carry its own copy of an archive's
#   code and state beside the program's. quarn_check_shared_flavour() names any shared library
#   that links a project archive, to be added here.
set(QUARN_ARCHIVE_LIBRARIES
    tv_app_model tv_app_shell tv_app_standins tv_app_ui_epg tv_app_ui_epg_view tv_app_ui_player
    tv_app_ui_reservations tv_app_ui_reservations_view tv_app_ui_settings
    tuner_server_device tuner_server_media_server tuner_server_media_server_peers
    tuner_server_media_server_srs_item tuner_server_models_epg tuner_server_models_live
    tuner_server_models_recorder tuner_server_models_recorder_recglue
    tuner_server_models_recorder_recscheduler tuner_server_proxy
    tuner_server_broadcast tuner_server_models_core
    platform_ui_web
    tv_app_launch tools_probe_harness tuner_server_driver_fixture tuner_server_models_download
    dms_client tv_app_ui_settings_mail mvt_probe_decode)

# The project's libraries that a target links, itself or through the libraries it links, and
# whether it reaches GoogleTest.
#   quarn_link_closure(out_libraries out_gtest dependency...)
function(quarn_link_closure out_libs out_gtest)
  set(gtest FALSE)
  set(libs)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR t MATCHES "^-|^/|^\\$<|::@")
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^GTest::|^gtest|^gmock|^quarn_test_main$")
      set(gtest TRUE)
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND libs ${t})
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out_libs} ${libs} PARENT_SCOPE)
  set(${out_gtest} ${gtest} PARENT_SCOPE)
endfunction()

# Fails the configure step of the shared flavour where one of its shared libraries links a
# project archive (see QUARN_ARCHIVE_LIBRARIES). Called once from the top directory, last.
function(quarn_check_shared_flavour)
  get_property(shared GLOBAL PROPERTY QUARN_FLAVOUR_SHARED)
  set(bad)
  foreach(lib ${shared})
    get_target_property(links ${lib} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    quarn_link_closure(closure gtest ${links})
    if(gtest)
      list(APPEND bad "${lib} (links GoogleTest)")
    endif()
    foreach(t ${closure})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        list(APPEND bad "${lib} (links ${t})")
        break()
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "QUARN_SHARED_LIBS: these shared libraries link an archive, which they "
            "would carry a copy of; add them to QUARN_ARCHIVE_LIBRARIES (cmake/Quarn.cmake):\n  ${text}")
  endif()
endfunction()

function(quarn_library name)
  cmake_parse_arguments(Q "SHARED;INTERFACE;UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDE_DIRS;UNITY_SKIP" ${ARGN})
  set(_quarn_archive TRUE)
  if(QUARN_SHARED_LIBS AND NOT Q_SHARED AND NOT Q_INTERFACE AND NOT name IN_LIST QUARN_ARCHIVE_LIBRARIES)
    quarn_link_closure(_quarn_closure _quarn_archive ${Q_DEPS} ${Q_PRIVATE_DEPS})
  endif()
  if(Q_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${Q_INCLUDE_DIRS})
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
    return()
  endif()
  if(Q_SHARED)
    add_library(${name} SHARED ${Q_SOURCES})
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  elseif(QUARN_SHARED_LIBS AND NOT _quarn_archive)
    # The sanitizer builds' flavour (QUARN_SHARED_LIBS): one instrumented copy of the library
    # that every program loads, with every symbol visible as in an archive.
    add_library(${name} SHARED ${Q_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QUARN_FLAVOUR_SHARED ${name})
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    add_library(${name} STATIC ${Q_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${Q_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} Threads::Threads PRIVATE ${Q_PRIVATE_DEPS})
  if(Q_UNITY)
    # At the end of the directory, once its source properties and added sources are set.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quarn_unity ${name} SKIP ${Q_UNITY_SKIP})")
  endif()
endfunction()

# Compiles a target's C++ sources in batches of QUARN_UNITY_BATCH, each batch one generated
# file that includes its sources by their path from the source top: the generated files read
# the same in every clone, so the shared compiler cache hits across clones (CMake's own unity
# files include absolute paths, which would miss). Sources with compile options, definitions
# or precompiled-header settings of their own, stand-ins (the house check reads their objects
# one by one), and those named in SKIP (paths relative to the current directory: file-local
# names that clash with another source's, macros that leak), compile on their own. Each
# batch takes its first source's place in the target's sources. SOURCES limits the batches to
# those of the target's sources (the others are left as they are); OPTIONS are compile options
# of the SOURCES, given to each batch and to those of them that compile alone (to all of them
# when QUARN_UNITY is OFF).
# quarn_library(UNITY) and quarn_test() call it at the end of the directory, after the settings
# that follow the target's definition.
#   quarn_unity(target [SKIP a.cpp ...] [SOURCES a.cpp ...] [OPTIONS option ...])
function(quarn_unity target)
  cmake_parse_arguments(U "" "" "SKIP;SOURCES;OPTIONS" ${ARGN})
  set(listed)
  foreach(s ${U_SOURCES})
    get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND listed ${a})
  endforeach()
  if(NOT QUARN_UNITY)
    if(U_OPTIONS AND U_SOURCES)
      set_property(SOURCE ${U_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${U_OPTIONS})
    endif()
    return()
  endif()
  set(skip)
  foreach(s ${U_SKIP})
    get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${a})
      message(FATAL_ERROR "quarn_unity(${target}): ${s} is not a source")
    endif()
    list(APPEND skip ${a})
  endforeach()
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(alone)  # listed sources that compile on their own
  set(batch)
  set(batch_sources)
  set(batches 0)
  foreach(s ${sources} "")
    set(join FALSE)
    set(a "")
    if(NOT s STREQUAL "")
      get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(s MATCHES "\\.cpp$" AND (NOT U_SOURCES OR a IN_LIST listed))
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${a})
      set(join TRUE)
      foreach(p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_PRECOMPILE_HEADERS)
        get_source_file_property(v ${s} ${p})
        if(v)
          set(join FALSE)
        endif()
      endforeach()
      if(a IN_LIST skip OR rel MATCHES "^\\.\\." OR rel MATCHES "(^|/)standins/")
        set(join FALSE)
      endif()
    endif()
    if(join)
      if(NOT batch)
        # The batch takes its first source's place, so the sources keep their order (a test
        # program's tests register and run in it).
        list(APPEND kept "@batch@")
      endif()
      list(APPEND batch ${rel})
      list(APPEND batch_sources ${s})
    elseif(NOT s STREQUAL "")
      list(APPEND kept ${s})
      if(a IN_LIST listed)
        list(APPEND alone ${s})
      endif()
    endif()
    list(LENGTH batch n)
    if(n EQUAL 1 AND s STREQUAL "")
      # A batch of one would only rename the source: it compiles as it is.
      list(TRANSFORM kept REPLACE "^@batch@$" "${batch_sources}")
      if(U_SOURCES)
        list(APPEND alone ${batch_sources})
      endif()
    elseif(n GREATER 0 AND (n GREATER_EQUAL QUARN_UNITY_BATCH OR s STREQUAL ""))
      set(text "// Generated by quarn_unity: one compile of the sources below.\n")
      foreach(r ${batch})
        string(APPEND text "#include \"${r}\"\n")
      endforeach()
      set(out ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${batches}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
      list(TRANSFORM kept REPLACE "^@batch@$" "${out}")
      if(U_OPTIONS)
        set_property(SOURCE ${out} PROPERTY COMPILE_OPTIONS ${U_OPTIONS})
      endif()
      math(EXPR batches "${batches} + 1")
      set(batch)
      set(batch_sources)
    endif()
  endforeach()
  if(U_OPTIONS AND alone)
    set_property(SOURCE ${alone} APPEND PROPERTY COMPILE_OPTIONS ${U_OPTIONS})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# Registers a GoogleTest program with CTest. By default the program is one CTest test, run whole
# from a fresh folder of its own (tools/testing/run_in_temp), so every run shows that the
# program passes whole and does not depend on where it starts; QUARN_TEST_EACH=ON registers
# each of its tests instead (listed when ctest runs), for a developer who wants them one by one.
# TIMEOUT is a test's limit; a whole program gets 900 s more. SERIAL tests have real-time
# bounds (paced reception, CPU use, live pictures and sound) and need a good share of the
# machine: they take turns on QUARN_REALTIME_SLOTS real-time slots (see the top CMakeLists.txt:
# one for every six processors the configure step may use), each test holding one slot's lock,
# dealt out by the tests' times (quarn_slot_lock); other tests run beside them. A test that
# only waits on its own processes, clocks and sockets needs no slot. LAUNCHER_SET tests start
# the launcher's whole set (tools/testing/launcher_set.h): its start-up scans every wave and
# asks quarn-dms on deadlines of its own, which many sets starting at once on a small machine
# miss; they take turns on QUARN_SET_SLOTS set slots (two more than the processors) in the
# same way, beside the real-time slots and the other tests.
# RUN_LIMIT is the seconds a whole run of the program may take in scripts/test's check of the
# suite's times, in place of its QUARN_TEST_LIMIT (twice that under the sanitizers): for the
# few end-to-end roads that wait on real time longer than any other program (written to
# quarn-run-limits.txt in the build folder, a "test seconds" line each).
# SHARDS n registers a long program as n CTest tests, name.shard0 ... name.shard<n-1>, that run
# side by side: each runs every n-th of the program's tests (GoogleTest's own sharding), so
# together they run all of them.
#   quarn_register_test(name LABELS l... [TIMEOUT seconds] [SERIAL] [LAUNCHER_SET] [SHARDS n]
#                       [RUN_LIMIT seconds])
function(quarn_register_test name)
  cmake_parse_arguments(R "SERIAL;LAUNCHER_SET" "TIMEOUT;SHARDS;RUN_LIMIT" "LABELS" ${ARGN})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 120)
  endif()
  if(QUARN_TEST_EACH)
    set(props TIMEOUT ${R_TIMEOUT})
    # One lock each (discovery keeps only the first of several values, see below): the
    # real-time one where a test has both.
    if(R_SERIAL)
      list(APPEND props RESOURCE_LOCK quarn_realtime)
    elseif(R_LAUNCHER_SET)
      list(APPEND props RESOURCE_LOCK quarn_set)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_PREFIX "${name}." TEST_LIST ${name}_TESTS PROPERTIES ${props})
    # Discovery passes PROPERTIES on as a flat list, which keeps only the first of several
    # labels; the labels are set by a script of our own that ctest includes after the tests.
    if(R_LABELS)
      set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${labels_file}
           "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${R_LABELS}\")\nendforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
    return()
  endif()
  math(EXPR whole_timeout "${R_TIMEOUT} + 900")
  set(tests ${name})
  if(R_SHARDS GREATER 1)
    set(tests)
    math(EXPR last_shard "${R_SHARDS} - 1")
    foreach(shard RANGE ${last_shard})
      add_test(NAME ${name}.shard${shard} COMMAND ${CMAKE_SOURCE_DIR}/tools/testing/run_in_temp $<TARGET_FILE:${name}>)
      set_tests_properties(${name}.shard${shard} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${R_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}.shard${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/testing/run_in_temp $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${whole_timeout})
  if(R_RUN_LIMIT)
    foreach(t ${tests})
      file(APPEND ${CMAKE_BINARY_DIR}/quarn-run-limits.txt "${t} ${R_RUN_LIMIT}\n")
    endforeach()
  endif()
  if(R_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${R_LABELS}")
  endif()
  if(R_SERIAL)
    quarn_slot_lock(realtime ${QUARN_REALTIME_SLOTS} ${tests})
  endif()
  if(R_LAUNCHER_SET)
    quarn_slot_lock(set ${QUARN_SET_SLOTS} ${tests})
  endif()
endfunction()

# The ThreadSanitizer build's suppressions of reports whose stacks run through libupnp
# (tools/testing/libupnp.tsan.supp: Debian's libupnp is not instrumented), for tests that run
# the control point, quarn-dms or cp-probe: appended to the TSAN_OPTIONS the test gets, so its
# program, its namespace run and every program it starts read them. Nothing in other builds.
#   quarn_libupnp_tsan_suppressions(test...)
function(quarn_libupnp_tsan_suppressions)
  if(NOT QUARN_SANITIZE_THREAD)
    return()
  endif()
  foreach(t ${ARGN})
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                   "TSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tools/testing/libupnp.tsan.supp")
    endif()
  endforeach()
endfunction()

# The seconds each test took in a run of the whole suite on two processors
# (tools/testing/test-costs/release.txt, ctest's cost file format: name, runs, seconds), read
# once, for quarn_slot_lock to balance its slots; a test it does not name counts 30 s.
function(quarn_test_cost test out)
  get_property(read GLOBAL PROPERTY QUARN_TEST_COSTS_READ)
  if(NOT read)
    set_property(GLOBAL PROPERTY QUARN_TEST_COSTS_READ 1)
    file(STRINGS ${CMAKE_SOURCE_DIR}/tools/testing/test-costs/release.txt lines)
    foreach(line ${lines})
      if(line MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)$")
        set_property(GLOBAL PROPERTY QUARN_TEST_COST_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
  get_property(cost GLOBAL PROPERTY QUARN_TEST_COST_${test})
  if("${cost}" STREQUAL "")
    set(cost 30)
  endif()
  # Whole milliseconds, for math(EXPR).
  if(cost MATCHES "^([0-9]+)\\.([0-9]*)$")
    string(SUBSTRING "${CMAKE_MATCH_2}000" 0 3 fraction)
    set(cost "${CMAKE_MATCH_1}${fraction}")
  else()
    set(cost "${cost}000")
  endif()
  math(EXPR cost "${cost}")
  set(${out} ${cost} PARENT_SCOPE)
endfunction()

# Deals each test one of a kind's slots' locks (quarn_<kind>_<n>): the slot whose tests so far
# take the least time (quarn_test_cost), so that the slots' chains, which each run one test at
# a time, end about together (dealt in turn, one chain of the two on two processors took 358 s
# and the other 308 s). A test may hold slots of several kinds. With QUARN_TEST_EACH the
# programs' tests hold the kind's one lock (quarn_<kind>, see quarn_register_test), and so does
# a test given here.
function(quarn_slot_lock kind slots)
  if(QUARN_TEST_EACH)
    set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK quarn_${kind})
    return()
  endif()
  math(EXPR last "${slots} - 1")
  foreach(t ${ARGN})
    set(best 0)
    set(best_load -1)
    foreach(slot RANGE ${last})
      get_property(load GLOBAL PROPERTY QUARN_${kind}_LOAD_${slot})
      if("${load}" STREQUAL "")
        set(load 0)
      endif()
      if(best_load LESS 0 OR load LESS best_load)
        set(best ${slot})
        set(best_load ${load})
      endif()
    endforeach()
    quarn_test_cost(${t} cost)
    math(EXPR load "${best_load} + ${cost}")
    set_property(GLOBAL PROPERTY QUARN_${kind}_LOAD_${best} ${load})
    set_property(TEST ${t} APPEND PROPERTY RESOURCE_LOCK quarn_${kind}_${best})
  endforeach()
endfunction()

# The precompiled header that the test programs' own sources share: GoogleTest and the
# standard headers they include most, whose parsing was about a third of a test source's
# compile time. Two of them: one at the test programs' level (QUARN_TEST_OPTIMIZE) and one at
# the build's level, for the directories that keep their tests optimised (an empty
# QUARN_TEST_OPTIMIZE). Called once from the top directory, before the subsystems.
function(quarn_test_pch_targets)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  foreach(pch quarn_test_pch quarn_test_pch_opt)
    add_executable(${pch} ${CMAKE_SOURCE_DIR}/tools/testing/test_pch.cpp)
    # Test programs compile as position-independent code with -pthread (-fPIC after CMake's
    # -fPIE): Qt's targets and some others add both to the programs that use them, and a
    # header precompiled without them would be refused there (-Winvalid-pch) and their
    # sources parsed in full.
    target_compile_options(${pch} PRIVATE -fPIC -pthread)
    set_target_properties(${pch} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-pch)
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(${pch} PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <fstream> <functional>
      <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector> <fcntl.h> <signal.h> <sys/stat.h>
      <sys/wait.h> <unistd.h>)
    # The compiler cache hashes a precompiled header whole (about 100 MB) for every object that
    # uses it, unless a checksum file lies beside it (CCACHE_PCH_EXTSUM, the top CMakeLists.txt):
    # the checksum of the header's content, made once each time the header is made, before any
    # test program compiles (each depends on ${pch}_checksum). Only the header's own program
    # (test_pch.cpp, an empty main that is never run) can be hashed with the previous checksum.
    if(QUARN_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(gch ${CMAKE_BINARY_DIR}/CMakeFiles/${pch}.dir/cmake_pch.hxx.gch)
      add_custom_command(OUTPUT ${gch}.sum
                         COMMAND sh -c "sha256sum < '${gch}' | cut -d ' ' -f 1 > '${gch}.sum'"
                         DEPENDS ${gch} VERBATIM)
      add_custom_target(${pch}_checksum DEPENDS ${gch}.sum)
    else()
      add_custom_target(${pch}_checksum)
    endif()
  endforeach()
  if(QUARN_TEST_OPTIMIZE)
    target_compile_options(quarn_test_pch PRIVATE ${QUARN_TEST_OPTIMIZE})
  endif()
endfunction()

# One GoogleTest executable; each of its tests becomes one CTest test (listed when ctest runs,
# so the build never runs test binaries; see quarn_register_test). The default main (tools/testing) gives every test
# process its own temporary QUARN_HOME, removed afterwards.
function(quarn_test name)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "NO_MAIN;SERIAL;LAUNCHER_SET;NO_PCH" "TIMEOUT;SHARDS;RUN_LIMIT" "SOURCES;DEPS;LABELS;UNITY_SKIP" ${ARGN})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_compile_options(${name} PRIVATE -fPIC -pthread)  # as the shared precompiled header is made
  # Sources in a tests/ folder are the test program's own; product sources that a test compiles
  # again (with a sanitizer of its own) keep the target's level and compile without the shared
  # precompiled header.
  set(own_sources ${Q_SOURCES})
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests$")
    list(FILTER own_sources INCLUDE REGEX "(^|/)tests/")
  endif()
  set(other_sources ${Q_SOURCES})
  if(own_sources)
    list(REMOVE_ITEM other_sources ${own_sources})
  endif()
  # The own sources compile in unity batches (quarn_unity, at the end of the directory) with
  # the test programs' optimisation level, each batch with the shared precompiled header;
  # UNITY_SKIP names those that compile on their own (file-local names that clash with another
  # source's, macros that leak).
  # Product sources that a tests/ folder's program compiles again stay out of the batches:
  # their file-local names are the library's, which batches them with a SKIP list of its own.
  set(unity_skip ${Q_UNITY_SKIP})
  foreach(s ${own_sources})
    get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT a MATCHES "/tests/" AND EXISTS ${a})
      list(APPEND unity_skip ${s})
    endif()
  endforeach()
  if(own_sources)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quarn_unity ${name} SOURCES ${own_sources} OPTIONS ${QUARN_TEST_OPTIMIZE} SKIP ${unity_skip})")
  endif()
  # NO_PCH: a program compiled with flags of its own (a sanitizer, or -pthread from a
  # dependency) cannot use the shared header, which is made with the build's flags.
  if(NOT Q_NO_PCH AND QUARN_TEST_OPTIMIZE)
    target_precompile_headers(${name} REUSE_FROM quarn_test_pch)
    add_dependencies(${name} quarn_test_pch_checksum)
  elseif(NOT Q_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM quarn_test_pch_opt)
    add_dependencies(${name} quarn_test_pch_opt_checksum)
  endif()
  # The shared header is C++ only.
  set(c_sources ${Q_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(other_sources OR c_sources)
    set_property(SOURCE ${other_sources} ${c_sources} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quarn_testing GTest::gtest GTest::gmock Threads::Threads)
  if(NOT Q_NO_MAIN)
    target_link_libraries(${name} PRIVATE quarn_test_main)
  endif()
  # Each label's test programs, for the build target tests_<label> (quarn_label_targets).
  foreach(label ${Q_LABELS})
    set_property(GLOBAL APPEND PROPERTY QUARN_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY QUARN_TESTS_OF_${label} ${name})
  endforeach()
  set(serial)
  if(Q_SERIAL)
    set(serial SERIAL)
  endif()
  if(Q_LAUNCHER_SET)
    list(APPEND serial LAUNCHER_SET)
  endif()
  set(shards)
  if(Q_SHARDS)
    set(shards SHARDS ${Q_SHARDS})
  endif()
  if(Q_RUN_LIMIT)
    list(APPEND shards RUN_LIMIT ${Q_RUN_LIMIT})
  endif()
  quarn_register_test(${name} LABELS ${Q_LABELS} TIMEOUT ${Q_TIMEOUT} ${serial} ${shards})
endfunction()

# Adds every immediate sub-directory that holds a CMakeLists.txt, in name order.
function(quarn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Includes every *.cmake fragment of a directory in name order; several areas of one subsystem
# library (tuner-server/runtime, tuner-server/device) keep their tests and link needs in a
# fragment each, so they never edit one shared list.
macro(quarn_include_fragments dir)
  file(GLOB _quarn_frags CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _quarn_frags)
  foreach(_quarn_frag ${_quarn_frags})
    include(${_quarn_frag})
  endforeach()
endmacro()

# A subsystem library made of every .cpp/.c below the current directory, for subsystems whose
# areas each own a sub-directory (tuner-server/runtime, device, broadcast). Sub-directories
# with a CMakeLists.txt of their own are added as such and left out of the glob; tests/ folders
# are left out; each area's link needs and tests come from the fragments in cmake/.
#   quarn_globbed_library(tuner_server_device DEPS tuner_server_runtime)
macro(quarn_globbed_library name)
  cmake_parse_arguments(_QG "UNITY" "" "DEPS;UNITY_SKIP" ${ARGN})
  file(GLOB _qg_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qg_children)
  set(_qg_own "")
  foreach(_qg_c ${_qg_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qg_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qg_c}/CMakeLists.txt)
      add_subdirectory(${_qg_c})
      list(APPEND _qg_own ${_qg_c})
    endif()
  endforeach()
  file(GLOB_RECURSE _qg_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _qg_srcs EXCLUDE REGEX "/tests/")
  foreach(_qg_c ${_qg_own})
    list(FILTER _qg_srcs EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/${_qg_c}/")
  endforeach()
  if(_qg_srcs)
    set(_qg_unity)
    if(_QG_UNITY)
      set(_qg_unity UNITY UNITY_SKIP ${_QG_UNITY_SKIP})
    endif()
    quarn_library(${name} SOURCES ${_qg_srcs} DEPS ${_QG_DEPS} ${_qg_unity})
    quarn_include_fragments(${CMAKE_CURRENT_SOURCE_DIR}/cmake)
  endif()
endmacro()

# One build target per test label, tests_<label>, that builds that label's test programs and
# what they start (a build that runs only some labels, such as the ThreadSanitizer one).
function(quarn_label_targets)
  get_property(labels GLOBAL PROPERTY QUARN_TEST_LABELS)
  if(NOT labels)
    return()
  endif()
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(tests GLOBAL PROPERTY QUARN_TESTS_OF_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${tests})
  endforeach()
endfunction()

# The stand-ins of a standins/ folder that are still needed: every .cpp of the current
# directory whose first line names its module ("// stands in for: <path from the repository
# root>"), left out once that file exists (the module's change then deletes the stand-in).
#   quarn_standin_sources(out_var)
function(quarn_standin_sources out_var)
  file(GLOB _files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(SORT _files)
  set(_srcs "")
  foreach(_f ${_files})
    file(STRINGS ${_f} _first LIMIT_COUNT 1)
    if(NOT _first MATCHES "^// stands in for: ([^ ]+)$")
      message(FATAL_ERROR "${_f}: the first line must be \"// stands in for: <the module's source file>\"")
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1})
      message(STATUS "Stand-in ${_f} left out: ${CMAKE_MATCH_1} exists")
    else()
      list(APPEND _srcs ${_f})
    endif()
  endforeach()
  set(${out_var} ${_srcs} PARENT_SCOPE)
endfunction()
