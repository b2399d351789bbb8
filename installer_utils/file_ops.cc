#include "installer_utils/file_ops.h"

namespace installer_utils {

const base::Error errInUseByAnotherDownload = base::NewError("in use by another download");
const base::Error errTargetOpenElsewhere = base::NewError("open elsewhere");

std::string PathError::Message() const { return Op + " " + Path + ": " + base::ErrorText(Err); }

}  // namespace installer_utils
