// The subcommands, one file each; tool.cpp lists them.
#pragma once

#include "vdtool/tool.h"

namespace vdtool {

Subcommand infoSubcommand();
Subcommand checkSubcommand();
Subcommand mapSubcommand();

}  // namespace vdtool
