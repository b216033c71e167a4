# Helpers for the subsystem libraries, the program and the tests.
#
# vellora_add_library(<name> SOURCES <files...> [DEPENDS <subsystem libraries...>]
#                     [LIBRARIES <other libraries...>])
#   Creates the OBJECT library <name>. Its own folder is a public include
#   directory. DEPENDS names other subsystem libraries it builds on. Its
#   sources are compiled a few at a time in one unit (a unity build): they
#   share most of their headers, Qt's above all, which each unit reads once.
#
# vellora_link(<target> <subsystem libraries...>)
#   Links the subsystem libraries and, transitively, every subsystem library
#   they depend on. CMake links the objects of an OBJECT library only into the
#   target that names it directly, so the whole chain has to be named here.

function(vellora_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBRARIES" ${ARGN})
    add_library(${name} OBJECT ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})
    set_property(TARGET ${name} PROPERTY VELLORA_DEPENDS ${ARG_DEPENDS})
endfunction()

function(vellora_link target)
    set(pending ${ARGN})
    set(all "")
    while(pending)
        list(POP_FRONT pending lib)
        if(lib IN_LIST all)
            continue()
        endif()
        list(APPEND all ${lib})
        get_property(deps TARGET ${lib} PROPERTY VELLORA_DEPENDS)
        list(APPEND pending ${deps})
    endwhile()
    target_link_libraries(${target} PRIVATE ${all})
endfunction()
