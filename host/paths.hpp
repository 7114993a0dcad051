#pragma once

namespace icv_host {

// The module folder searched after ICV_MODULE_PATH, and the transliteration
// library the modules load (icv_translit_library).  paths.cpp defines them
// from build settings, once for the installed library and once for the build
// tree's, so that the installed one names no folder of the build.
extern const char module_dir[];
extern const char translit_library[];

} // namespace icv_host
