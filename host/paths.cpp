/*
 * Defines the two paths as arrays filled from build-time macros.
 */
#include "host/paths.hpp"

namespace icv_host {

extern const char module_dir[] = ICV_HOST_MODULE_DIR;
extern const char translit_library[] = ICV_HOST_TRANSLIT_LIBRARY;

} // namespace icv_host
