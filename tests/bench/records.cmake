# The record codec's throughput program (not a test): build-*/bench/records_bench.
add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
target_link_libraries(records_bench PRIVATE vn_vnapiv1)
target_compile_definitions(records_bench PRIVATE VN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/unit/vnapiv1/fixtures")
set_target_properties(records_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
