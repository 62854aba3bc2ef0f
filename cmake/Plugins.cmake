# ostrel_add_plugin(<name> GATEWAY <source> CORES <libs...> [HELP <file.m>])
#
# Builds one plug-in from a thin gateway over core libraries:
#   <name>           the Octave MEX file <name>.mex in ${OSTREL_MEX_DIR} (with its help file beside it)
#   <name>_testhost  the gateway linked to our own test host, for C++ gateway tests
#   <name>_faults    the Octave MEX file in mex-faults/ whose allocator fails where a test says
#   <name> (MATLAB)  with matlab_add_mex, when OSTREL_MATLAB is on and MATLAB is found
# `cmake --install <build> --prefix <dir>` puts every plug-in with its help file into
# <dir>/${OSTREL_INSTALL_DIR}, one folder to give to addpath.
# and records the gateway and its cores for the Python module (python/).
# Only the gateway and the host binding in src/host see a MEX header; the gateway sees the headers
# of host/, of the seam and of the cores it links.

set(OSTREL_MEX_DIR ${CMAKE_BINARY_DIR}/mex CACHE INTERNAL "Where the plug-ins are written")
set(OSTREL_INSTALL_DIR lib/ostrel CACHE INTERNAL "Where the plug-ins are installed, below the prefix")
set(OSTREL_HOST_SOURCES ${PROJECT_SOURCE_DIR}/src/host/args.cpp ${PROJECT_SOURCE_DIR}/src/host/print_mex.cpp)
set(OSTREL_ALLOC_SOURCES ${PROJECT_SOURCE_DIR}/src/seam/alloc_std.cpp)
ostrel_include_folder(host OSTREL_HOST_INCLUDE)

if(OSTREL_OCTAVE)
  find_program(MKOCTFILE mkoctfile)
  if(NOT MKOCTFILE)
    message(FATAL_ERROR "mkoctfile not found: install liboctave-dev (or configure with -DOSTREL_OCTAVE=OFF)")
  endif()
  execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR OUTPUT_VARIABLE OSTREL_OCTAVE_INCLUDE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(OCTAVE_CLI octave-cli REQUIRED)
endif()

if(OSTREL_MATLAB)
  find_package(Matlab COMPONENTS MX_LIBRARY)
endif()

function(ostrel_add_plugin name)
  cmake_parse_arguments(P "" "GATEWAY;HELP" "CORES" ${ARGN})
  # recorded for the Python module, which compiles the same gateways against its own host
  get_filename_component(gateway ${P_GATEWAY} ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY OSTREL_PLUGINS ${name})
  set_property(GLOBAL PROPERTY OSTREL_PLUGIN_${name}_GATEWAY ${gateway})
  set_property(GLOBAL PROPERTY OSTREL_PLUGIN_${name}_CORES ${P_CORES})
  if(OSTREL_OCTAVE)
    add_library(${name} MODULE ${P_GATEWAY} ${OSTREL_HOST_SOURCES} ${OSTREL_ALLOC_SOURCES})
    target_include_directories(${name} PRIVATE ${OSTREL_HOST_INCLUDE} ${OSTREL_OCTAVE_INCLUDE}
                               ${OSTREL_OCTAVE_INCLUDE}/..)
    target_link_libraries(${name} PRIVATE ${P_CORES} ostrel_seam)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic
                        -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/mex_exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
                 ${PROJECT_SOURCE_DIR}/cmake/mex_exports.map)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mex"
                          LIBRARY_OUTPUT_DIRECTORY ${OSTREL_MEX_DIR})
    if(P_HELP)
      configure_file(${P_HELP} ${OSTREL_MEX_DIR}/${name}.m COPYONLY)
    endif()
    if(OSTREL_TESTS)
      # the fault build: the same plug-in with an allocator whose failing request the test names
      # (tests/support/fault_alloc_env.cpp), for the failure paths in octave-cli
      add_library(${name}_faults MODULE ${P_GATEWAY} ${OSTREL_HOST_SOURCES}
                  ${PROJECT_SOURCE_DIR}/tests/support/fault_alloc_env.cpp)
      target_include_directories(${name}_faults PRIVATE ${OSTREL_HOST_INCLUDE} ${OSTREL_OCTAVE_INCLUDE}
                                 ${OSTREL_OCTAVE_INCLUDE}/..)
      target_link_libraries(${name}_faults PRIVATE ${P_CORES} ostrel_seam)
      target_link_options(${name}_faults PRIVATE -Wl,-Bsymbolic
                          -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/mex_exports.map)
      set_target_properties(${name}_faults PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".mex"
                            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex-faults)
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${OSTREL_INSTALL_DIR})
  endif()
  if(P_HELP AND (OSTREL_OCTAVE OR (OSTREL_MATLAB AND Matlab_FOUND)))
    install(FILES ${P_HELP} DESTINATION ${OSTREL_INSTALL_DIR} RENAME ${name}.m)
  endif()
  if(OSTREL_TESTS OR OSTREL_FUZZ)
    # object library: linked directly into a gateway test, so link order never matters
    add_library(${name}_testhost OBJECT ${P_GATEWAY} ${OSTREL_HOST_SOURCES})
    target_include_directories(${name}_testhost PUBLIC ${OSTREL_HOST_INCLUDE}
                               ${PROJECT_SOURCE_DIR}/tests/testhost)
    target_link_libraries(${name}_testhost PUBLIC ${P_CORES} ostrel_seam ostrel_mexarray)
  endif()
  if(OSTREL_MATLAB AND Matlab_FOUND)
    # 32-bit dimension form of the array creator, as the gateways are written for
    matlab_add_mex(NAME ${name}_matlab SRC ${P_GATEWAY} ${OSTREL_HOST_SOURCES}
                   ${OSTREL_ALLOC_SOURCES} OUTPUT_NAME ${name} LINK_TO ${P_CORES} ostrel_seam)
    target_include_directories(${name}_matlab PRIVATE ${OSTREL_HOST_INCLUDE})
    target_compile_definitions(${name}_matlab PRIVATE MX_COMPAT_32)
    set_target_properties(${name}_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
    install(TARGETS ${name}_matlab LIBRARY DESTINATION ${OSTREL_INSTALL_DIR})
  endif()
endfunction()

# ostrel_add_gtest(<name> [GATEWAY] SOURCES <files...> LIBS <libs...>)
# A GoogleTest executable run by CTest, one CTest entry per test. Core tests get the capturing
# printer; GATEWAY tests (LIBS holding a <plug-in>_testhost) get our test host instead. Both get
# the failure-injecting allocator.
function(ostrel_add_gtest name)
  cmake_parse_arguments(T "GATEWAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # the test helpers as "support/...", "<folder>/..."; the cores' headers come with T_LIBS
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_GATEWAY)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testhost)
    target_link_libraries(${name} PRIVATE ostrel_testhost ostrel_fault_alloc)
  else()
    target_link_libraries(${name} PRIVATE ostrel_capture_print ostrel_fault_alloc)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  # one variable per property: a list value would be split on its way through the discovery
  # a test that hangs fails after 10 minutes instead of holding the run
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
                       ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                       ENVIRONMENT_MODIFICATION "OSTREL_PYTHON=set:${OSTREL_PYTHON}")
endfunction()

# ostrel_add_octave_test(<name> <script>)
# Runs the function-style script tests/octave/<script>.m in octave-cli with the plug-ins and the
# toolbox (inst/) on the path; an error or a failed assert fails the test.
function(ostrel_add_octave_test name script)
  if(NOT OSTREL_OCTAVE)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${OCTAVE_CLI} --norc --no-window-system --quiet --eval
                   "addpath('${OSTREL_MEX_DIR}'); addpath('${PROJECT_SOURCE_DIR}/inst'); addpath('${PROJECT_SOURCE_DIR}/tests/octave'); try, ${script}(); catch err, disp(err.identifier); disp(err.message); for k = 1:numel(err.stack), printf('  at %s line %d\\n', err.stack(k).name, err.stack(k).line); end, exit(1); end")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
                       "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};OSTREL_PYTHON=${OSTREL_PYTHON};OSTREL_MEX_DIR=${OSTREL_MEX_DIR}")
endfunction()

# ostrel_add_bench(<name> SOURCES <files...> LIBS <libs...>)
# A Google Benchmark executable; cores print to stdout and allocate with the C library.
function(ostrel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ostrel_bench_seam ${B_LIBS} benchmark::benchmark)
endfunction()
