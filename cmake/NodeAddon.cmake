# corvan_add_node_addon(<name> SOURCES ... [LIBS ...])
# A Node-API module, build/lib/<name>.node, against the installed Node.js headers.
# It exports only the two entry points of the module entry scheme
# (addons/common/module_entry.h).
find_path(CORVAN_NODE_API_INCLUDE_DIR node_api.h PATH_SUFFIXES node REQUIRED)
set(CORVAN_NODE_ADDON_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/node_addon_exports.map)

function(corvan_add_node_addon name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CORVAN_NODE_API_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE NAPI_VERSION=8)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Never unloaded: Node.js closes a worker's addons when the worker ends, while
  # the platform may still hold completions that run the addon's code.
  target_link_options(${name} PRIVATE -Wl,--version-script=${CORVAN_NODE_ADDON_EXPORTS}
    -Wl,-z,nodelete)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CORVAN_NODE_ADDON_EXPORTS}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()
