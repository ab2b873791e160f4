#include "sim/interrupts.h"

namespace sim {

void Interrupts::powerOn() {
    interruptFlag_ = false;
    level_ = 0;
    request_ = 0;
}

void Interrupts::pulse(Irq irq) { request_ |= bit(irq); }

std::string Interrupts::dump() const {
    return std::string("IF=") + (interruptFlag_ ? "1" : "0") + " IRR=" + std::to_string(request_) +
           " lines=" + std::to_string(level_);
}

}  // namespace sim
