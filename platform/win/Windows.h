// The Windows-like platform layer: everything in namespace win.
#pragma once

#include "platform/win/Comm.h"
#include "platform/win/Files.h"
#include "platform/win/Kernel.h"
#include "platform/win/Messages.h"
#include "platform/win/Modules.h"
#include "platform/win/Process.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/Text.h"
#include "platform/win/Types.h"
#include "platform/win/Wait.h"
