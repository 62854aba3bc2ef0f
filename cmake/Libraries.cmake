# ostrel_add_library(<folder> [INTERFACE] [SOURCES <files...>] [PUBLIC <libs...>]
#                    [PRIVATE <libs...>])
#
# The core library ostrel_<folder> of src/<folder>, with the libraries it uses: PUBLIC where its
# own headers include theirs, PRIVATE where only its sources do. Its include folder
# (ostrel_include_folder) shows its own headers alone, as "<folder>/<header>", so a source sees
# the headers of the libraries it links and nothing else: an include that breaks the layering
# does not build. INTERFACE makes a library of headers only.

# The include folder of src/<folder>: a folder of the build tree whose one entry <folder> leads to
# the sources.
function(ostrel_include_folder folder out)
  set(dir ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(ostrel_add_library folder)
  cmake_parse_arguments(L "INTERFACE" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(name ostrel_${folder})
  ostrel_include_folder(${folder} dir)
  if(L_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC})
    return()
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
