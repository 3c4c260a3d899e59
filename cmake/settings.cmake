# Deployment settings: the Kavri service's built-in address (the native default and the pages'
# env.js), the update feed and the key that signs the releases. Each program gets one small
# object library with them, so a build with other settings compiles only that library.
set(KAVRI_SERVICE_ADDRESS "https://api.kavri.com" CACHE STRING
  "Built-in address of the Kavri service: the native default when KAVRI_BACKEND is unset, and the pages' only address")
set(KAVRI_UPDATE_FEED "https://releases.kavri.com/releases/latest.json" CACHE STRING
  "Address of the update feed, ending in /releases/latest.json")
set(KAVRI_RELEASE_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRGN0UyQTlDMzE1QjhEMEEKUldRS2pWc3huQ3ArVDVjclpyT2xhY0ZxQ3pjV0NrQnZKb1BlWGd6b1lYbE1zVmZ0R3Bod2d5M2sK"
  CACHE STRING "Minisign public key of the releases: the base64 of the key file, 152 characters")

# kavri_settings(<target> SERVICE_ADDRESS <url> UPDATE_FEED <url> {RELEASE_KEY <key> | RELEASE_KEY_FILE <file>}):
# an object library that defines config::service_address(), update_feed(), release_public_key()
# and assets::settings_pages() (the store holding env.js). A key file is read when the library is
# built, so a key made by an earlier build step can be compiled in.
function(kavri_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SERVICE_ADDRESS;UPDATE_FEED;RELEASE_KEY;RELEASE_KEY_FILE" "")
  set(dir ${CMAKE_BINARY_DIR}/settings/${target})
  set(script ${PROJECT_SOURCE_DIR}/cmake/write_settings.cmake)
  # Checked now as well, so that a wrong cache value fails at configure time; a key file is
  # checked when it is read.
  include(${PROJECT_SOURCE_DIR}/cmake/settings_rules.cmake)
  kavri_check_addresses("${arg_SERVICE_ADDRESS}" "${arg_UPDATE_FEED}")
  if(arg_RELEASE_KEY_FILE)
    set(key_args -DRELEASE_KEY_FILE=${arg_RELEASE_KEY_FILE})
  else()
    kavri_check_key("${arg_RELEASE_KEY}")
    set(key_args -DRELEASE_KEY=${arg_RELEASE_KEY})
  endif()
  add_custom_command(
    OUTPUT ${dir}/settings.cpp ${dir}/pages/env.js
    COMMAND ${CMAKE_COMMAND} -DSERVICE_ADDRESS=${arg_SERVICE_ADDRESS} -DUPDATE_FEED=${arg_UPDATE_FEED} ${key_args}
            -DOUT=${dir} -P ${script}
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/cmake/settings_rules.cmake ${arg_RELEASE_KEY_FILE}
    COMMENT "Writing the deployment settings of ${target}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${dir}/pages.cpp ${dir}/pages.bin
    COMMAND kavri_assetgen ${dir}/pages.cpp ${dir}/pages.bin kavri::assets settings_pages ${dir}/pages
    DEPENDS kavri_assetgen ${dir}/pages/env.js
    COMMENT "Packing the env.js of ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${dir}/settings.cpp ${dir}/pages.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE kavri::deps)
  kavri_warnings(${target})
endfunction()
