# The stand-in services as a library: linked by the C++ tests, the stand-in program and the benchmarks.
if(NOT TARGET kavri_standin)
  pkg_check_modules(KAVRI_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(kavri_standin STATIC
    ${CMAKE_CURRENT_LIST_DIR}/standin.cpp ${CMAKE_CURRENT_LIST_DIR}/coaching.cpp
    ${CMAKE_CURRENT_LIST_DIR}/courses.cpp ${CMAKE_CURRENT_LIST_DIR}/update_feed.cpp)
  target_include_directories(kavri_standin PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kavri_standin PUBLIC nlohmann_json::nlohmann_json Threads::Threads PkgConfig::KAVRI_HTTPLIB)
  kavri_warnings(kavri_standin)
endif()
