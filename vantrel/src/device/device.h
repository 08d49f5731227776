/*
 * Declares the command that TerminalLink::open sends once a session is connected.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

namespace vantrel::Device {

QCoro::Task<bool> enable(SessionPtr session);

} // namespace vantrel::Device
