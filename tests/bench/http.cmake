# The HTTP client's loopback benchmark program (run by scripts/bench-http.sh; not a test).
# Included from the top-level CMakeLists.txt after add_subdirectory(src).
add_executable(http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
target_link_libraries(http_bench PRIVATE vn_vnhttp)
set_target_properties(http_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
