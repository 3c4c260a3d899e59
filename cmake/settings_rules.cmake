# The rules the deployment settings keep. The values are written into C++ and JavaScript string
# literals, so an address may hold none of the characters that would end or escape one.
function(kavri_check_address value what)
  if(NOT value MATCHES "^https?://[A-Za-z0-9._~:/?#@!&'()*+,=%-]+$")
    message(FATAL_ERROR "The ${what} \"${value}\" is not an http or https address of plain characters.")
  endif()
endfunction()

function(kavri_check_addresses service feed)
  kavri_check_address("${service}" "service address")
  # The native side puts the paths straight after it.
  if(service MATCHES "/$")
    message(FATAL_ERROR "The service address ${service} ends in \"/\"; give it without.")
  endif()
  kavri_check_address("${feed}" "update feed")
  if(NOT feed MATCHES "/releases/latest\\.json$")
    message(FATAL_ERROR "The update feed ${feed} does not end in /releases/latest.json.")
  endif()
endfunction()

function(kavri_check_key key)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "The release key must be 152 characters of base64 (the minisign public key file); it is \"${key}\".")
  endif()
endfunction()
