// The package download: the per-user cache folder and the retrying
// download into it.
#pragma once

#include "installer_utils/cache_folder.h"
#include "installer_utils/download.h"
