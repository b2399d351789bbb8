#include "installer_utils/file_ops.h"

namespace installer_utils {

std::string PathError::Message() const { return Op + " " + Path + ": " + base::ErrorText(Err); }

}  // namespace installer_utils
