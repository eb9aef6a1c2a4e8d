# The activity plot of a busy station's year, next to plainly listing the same recordings.
add_executable(bench_activityplot ${CMAKE_CURRENT_LIST_DIR}/bench_activityplot.cpp)
target_include_directories(bench_activityplot PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_activityplot PRIVATE vespera_plots benchmark::benchmark)

# The files-per-day chart of the same year: the worker's count next to plainly listing, and the
# GUI thread's longest stall while the tab opens and a recording is added.
add_executable(bench_filesperday ${CMAKE_CURRENT_LIST_DIR}/bench_filesperday.cpp)
target_include_directories(bench_filesperday PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_filesperday PRIVATE vespera_plots benchmark::benchmark)
