# The recording counts of a busy station's channel folder next to plainly listing it, and the
# file watcher's CPU over idle monitoring of such a station.
add_executable(bench_recordingcounts ${CMAKE_CURRENT_LIST_DIR}/bench_recordingcounts.cpp)
target_include_directories(bench_recordingcounts PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_recordingcounts PRIVATE vespera_bookkeeping benchmark::benchmark)
