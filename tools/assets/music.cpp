#include "tools/assets/asset_makers.h"
Bytes make_builtin_module() { return {}; }
ModuleLevels measure_module_levels() { return {}; }
