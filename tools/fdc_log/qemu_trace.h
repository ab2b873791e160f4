// QEMU's trace of the run (the floppy controller's port events and every
// port write, qemu.cpp names them) as the program's port log: the accesses
// to the controller and to the DMA controller from the shim's start on.
#pragma once

#include <string>
#include <vector>

#include "tools/fdc_log/port_log.h"

namespace fdclog {

std::vector<PortAccess> portAccessesOfTrace(const std::string& trace);

}  // namespace fdclog
