// The build's version: the one file compiled with QVN_VERSION (see CMakeLists.txt).
#include "common/platform.h"

#ifndef QVN_VERSION
#error "QVN_VERSION is not defined: build through the project's CMakeLists.txt"
#endif

namespace qvn::platform {

const std::string_view kVersion = QVN_VERSION;
#if defined(__APPLE__)
const std::string_view kBuildLabel = "v1.2-mac.2";
#else
const std::string_view kBuildLabel = "v" QVN_VERSION "-linux";
#endif

}  // namespace qvn::platform
