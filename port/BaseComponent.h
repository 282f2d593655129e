#pragma once
// TBaseComponent: the base of every component of the communications stack
// (ports, data packets, the FTP history log). It adds the Version property,
// which always reads the stack's version.

#include <string>

#include "platform/vcl/Component.h"

class TBaseComponent : public vcl::TComponent {
public:
  explicit TBaseComponent(vcl::TComponent* Owner) : vcl::TComponent(Owner) {}

  std::string Version() const { return "v3.04"; }
  // Stored settings may carry another version; it never changes ours.
  void SetVersion(const std::string&) {}
};
