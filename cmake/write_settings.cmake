# cmake -DSERVICE_ADDRESS=... -DUPDATE_FEED=... {-DRELEASE_KEY=... | -DRELEASE_KEY_FILE=...} -DOUT=<dir> -P write_settings.cmake
# Writes <dir>/settings.cpp and <dir>/pages/env.js from the deployment settings.
include(${CMAKE_CURRENT_LIST_DIR}/settings_rules.cmake)
if(DEFINED RELEASE_KEY_FILE)
  file(READ ${RELEASE_KEY_FILE} RELEASE_KEY LIMIT 1024)
  string(STRIP "${RELEASE_KEY}" RELEASE_KEY)
endif()
kavri_check_addresses("${SERVICE_ADDRESS}" "${UPDATE_FEED}")
kavri_check_key("${RELEASE_KEY}")

set(cpp "// Generated from the build's deployment settings by cmake/write_settings.cmake; do not edit.
#include \"config/deployment.hpp\"

namespace kavri::config {
std::string_view service_address() { return \"${SERVICE_ADDRESS}\"; }
std::string_view update_feed() { return \"${UPDATE_FEED}\"; }
std::string_view release_public_key() { return \"${RELEASE_KEY}\"; }
}  // namespace kavri::config
")
file(WRITE ${OUT}/settings.cpp "${cpp}")
file(WRITE ${OUT}/pages/env.js "window.__KAVRI_BACKEND__ = \"${SERVICE_ADDRESS}\";\n")
