# Reading and rewriting recordings, next to libsndfile and a plain flushed copy.
pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
if(SNDFILE_FOUND)
  add_executable(bench_wav ${CMAKE_CURRENT_LIST_DIR}/bench_wav.cpp)
  target_link_libraries(bench_wav PRIVATE vespera_wav benchmark::benchmark PkgConfig::SNDFILE)
else()
  message(STATUS "libsndfile not found: bench_wav is not built")
endif()
