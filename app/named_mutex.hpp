#pragma once
// Puts the LiteDB engine's machine-wide mutex behind the core's named-mutex
// seam. The core cannot depend on the LiteDB library, so the application joins
// the two at start-up.

namespace quelb {

void install_named_mutex_provider();

}  // namespace quelb
