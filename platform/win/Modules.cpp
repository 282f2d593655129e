#include "platform/win/Modules.h"

namespace win {

HINSTANCE__ ProgramModule{};

}  // namespace win
