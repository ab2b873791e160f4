// The subcommands, one file each; tool.cpp lists them.
#pragma once

#include "vdtool/tool.h"

namespace vdtool {

Subcommand readSubcommand();
Subcommand writeSubcommand();
Subcommand infoSubcommand();
Subcommand checkSubcommand();
Subcommand mapSubcommand();
Subcommand convertSubcommand();
Subcommand mergeSubcommand();
Subcommand diffSubcommand();

}  // namespace vdtool
