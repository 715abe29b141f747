# vn_package(<name> [DEPS <targets>...])
# One static library per source folder, vn_<name>, from every .cpp under src/<name>/.
# Folders that hold only headers become INTERFACE libraries. New files are picked up
# on the next build without editing any CMakeLists.
function(vn_package name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(vn_${name} STATIC ${srcs})
    target_include_directories(vn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vn_${name} PUBLIC ${P_DEPS})
  else()
    add_library(vn_${name} INTERFACE)
    target_include_directories(vn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vn_${name} INTERFACE ${P_DEPS})
  endif()
endfunction()
