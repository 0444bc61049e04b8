# The runtime libraries this build exports for a product build (sdk/product):
# the host library and every project library it links, written with
# export(TARGETS) into ${CMAKE_BINARY_DIR}/brevian-runtime-targets.cmake as
# brevian::<name>. BIOS backends are not among them: the host reaches its
# backends through the imported name brevian_bios_backends, which the
# product defines with the backends it compiled.
#
# ${CMAKE_BINARY_DIR}/brevian-runtime.cmake is the file a product includes:
# this build's dependency cache and source folder, the imported third-party
# targets again, the exported libraries, and the bundled BIOS backend this
# build already compiled (its archive, and the folder of the generated units
# it was compiled from, so that a product whose own generated BIOS sources are the
# same bytes links it instead of compiling them again).

# Project targets reachable from root over link dependencies (LINK_ONLY
# included) and the object libraries named in interface sources.
function(_brevian_export_closure root out_var)
  set(seen)
  set(queue ${root})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${t})
    set(items)
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES INTERFACE_SOURCES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      get_target_property(v ${t} ${prop})
      if(v)
        list(APPEND items ${v})
      endif()
    endforeach()
    foreach(item IN LISTS items)
      if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        list(APPEND queue ${CMAKE_MATCH_1})
      elseif(item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
        list(APPEND queue ${CMAKE_MATCH_1})
      elseif(NOT item MATCHES "[$<>]" AND NOT item MATCHES "::")
        list(APPEND queue ${item})
      endif()
    endforeach()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

function(_brevian_write_export)
  _brevian_export_closure(brevian_host libs)
  foreach(t IN LISTS libs)
    if(t MATCHES "^brevian_gen_" OR t STREQUAL "brevian_bios_registry")
      message(FATAL_ERROR "the exported runtime libraries reach the BIOS backend ${t}: link it through "
                          "brevian_bios_backends")
    endif()
  endforeach()
  export(TARGETS ${libs} NAMESPACE brevian:: FILE ${CMAKE_BINARY_DIR}/brevian-runtime-targets.cmake)
  # export() leaves target names inside $<TARGET_OBJECTS:...> of interface
  # sources as they are: name the exported object libraries.
  set(fix_sources "")
  foreach(t IN LISTS libs)
    get_target_property(srcs ${t} INTERFACE_SOURCES)
    if(srcs AND srcs MATCHES "TARGET_OBJECTS:")
      string(REGEX REPLACE "TARGET_OBJECTS:([^>:]+)>" "TARGET_OBJECTS:brevian::\\1>" srcs "${srcs}")
      # Written literally by file(GENERATE): "$<1:$>" stands for the dollar.
      string(REPLACE "$<" "$<1:$><" srcs "${srcs}")
      string(APPEND fix_sources "set_property(TARGET brevian::${t} PROPERTY INTERFACE_SOURCES \"${srcs}\")\n")
    endif()
  endforeach()
  set(gen ${BREVIAN_GENERATED_DIR})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/brevian-runtime.cmake CONTENT
"# Written by the runtime build for a product build; see cmake/BrevianExport.cmake.
set(BREVIAN_RUNTIME_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(BREVIAN_RUNTIME_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
set(BREVIAN_RUNTIME_BUILD_TYPE \"${CMAKE_BUILD_TYPE}\")
set(BREVIAN_DEPS_FILE \"${BREVIAN_DEPS_FILE}\" CACHE FILEPATH \"File written by scripts/deps.sh\" FORCE)
include(\"${PROJECT_SOURCE_DIR}/cmake/BrevianImportedDeps.cmake\")
include(\"${CMAKE_BINARY_DIR}/brevian-runtime-targets.cmake\")
${fix_sources}set(BREVIAN_RUNTIME_LIBRARIES \"${libs}\")
set(BREVIAN_BUNDLED_BIOS_IMAGE \"${BREVIAN_BIOS_IMAGE}\")
set(BREVIAN_PREBUILT_OpenBIOS_ARCHIVE \"$<TARGET_FILE:brevian_gen_OpenBIOS>\")
set(BREVIAN_PREBUILT_OpenBIOS_DIR \"${gen}\")
")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brevian_write_export)
