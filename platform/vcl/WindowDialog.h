#pragma once
// The window front end's modal dialog: a real window shown while a nested
// message loop runs.

#include "platform/vcl/Dialogs.h"

namespace vcl {

TModalResult RunWindowDialog(const TDialogRequest& request);

}  // namespace vcl
