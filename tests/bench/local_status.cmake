# Driver of the package status engine, for scripts/bench-local-status.sh.
add_executable(bench_local_status ${CMAKE_CURRENT_LIST_DIR}/local_status_bench.cpp)
target_link_libraries(bench_local_status PRIVATE vn_cmd)
