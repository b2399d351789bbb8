// The executable's own version record; see version_record.h.
#ifndef QX_PRODUCT_VERSION
#error "QX_PRODUCT_VERSION must be defined by the build"
#endif

namespace updater {

__attribute__((used, section(".qx_version"))) extern const char kVersionRecord[] =
    "QXVERSIONINFO\x01ProductVersion=" QX_PRODUCT_VERSION;

}  // namespace updater
