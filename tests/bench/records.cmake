# The record codec's throughput program (not a test): build-*/bench/records_bench, run by
# scripts/bench-records.sh.
add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
target_link_libraries(records_bench PRIVATE vn_vnapiv1 simdjson::simdjson)
set_target_properties(records_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
