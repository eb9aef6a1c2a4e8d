# The activity plot of a busy station's year, next to plainly listing the same recordings.
add_executable(bench_activityplot ${CMAKE_CURRENT_LIST_DIR}/bench_activityplot.cpp)
target_include_directories(bench_activityplot PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_activityplot PRIVATE vespera_plots benchmark::benchmark)
