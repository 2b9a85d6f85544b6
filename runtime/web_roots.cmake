# runtime/web_roots.cmake — writes web_roots.cpp: the public web's root certificates (the Mozilla
# set that Debian's ca-certificates ships), built into the program so TLS never trusts the
# machine's own certificate store. Run at configure time by runtime/CMakeLists.txt.
file(GLOB certificate_files "${ZOVRA_ROOTS_DIR}/*.crt")
list(SORT certificate_files)
if(NOT certificate_files)
  message(FATAL_ERROR "no root certificates in ${ZOVRA_ROOTS_DIR}: install ca-certificates (scripts/setup.sh)")
endif()
set(bundle "")
foreach(certificate ${certificate_files})
  file(READ "${certificate}" pem)
  string(APPEND bundle "${pem}")
endforeach()
if(bundle MATCHES "\\)zvroots\"")
  message(FATAL_ERROR "a certificate file holds the raw-string delimiter")
endif()
string(LENGTH "${bundle}" bundle_size)
file(CONFIGURE OUTPUT "${ZOVRA_ROOTS_CPP}" CONTENT
"// Generated from ${ZOVRA_ROOTS_DIR} by runtime/web_roots.cmake; do not edit.
#include <cstddef>
namespace zv {
extern const char kWebRootCertificates[];
extern const size_t kWebRootCertificatesSize;
const char kWebRootCertificates[] = R\"zvroots(@bundle@)zvroots\";
const size_t kWebRootCertificatesSize = sizeof(kWebRootCertificates) - 1;
}  // namespace zv
" @ONLY)
