# The development certificate: made once per build folder, for 127.0.0.1 and localhost. Only
# development receivers use it, and the app trusts it only when QUILLARY_DEV_CERTIFICATE names it.
find_program(QUILLARY_OPENSSL openssl REQUIRED)
set(QUILLARY_DEV_TLS_DIR "${CMAKE_CURRENT_BINARY_DIR}/dev-tls")
add_custom_command(
  OUTPUT "${QUILLARY_DEV_TLS_DIR}/dev-cert.pem" "${QUILLARY_DEV_TLS_DIR}/dev-key.pem"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${QUILLARY_DEV_TLS_DIR}"
  COMMAND "${QUILLARY_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost"
          -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=critical,CA:TRUE"
          -keyout "${QUILLARY_DEV_TLS_DIR}/dev-key.pem" -out "${QUILLARY_DEV_TLS_DIR}/dev-cert.pem"
  COMMENT "Making the development TLS certificate"
  VERBATIM)
add_custom_target(quillary_dev_tls DEPENDS "${QUILLARY_DEV_TLS_DIR}/dev-cert.pem" "${QUILLARY_DEV_TLS_DIR}/dev-key.pem")
add_dependencies(quillary_devservice quillary_dev_tls)
target_compile_definitions(quillary_devservice PUBLIC QUILLARY_DEV_TLS_DIR="${QUILLARY_DEV_TLS_DIR}")
