#pragma once

// The reactive state container: providers are global descriptors, their
// values live in a Container, computations get a Ref.
#include "async_value.h" // IWYU pragma: export
#include "container.h"   // IWYU pragma: export
#include "providers.h"   // IWYU pragma: export
