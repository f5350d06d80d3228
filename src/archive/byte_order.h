// Little-endian fields of archive records: the readers of the ZIP record layer
// (common/zip_records.h), under the names the component's code uses.
#pragma once

#include "common/zip_records.h"

namespace atualiza::archive {

using zip::Le16;
using zip::Le32;
using zip::Le64;

}  // namespace atualiza::archive
