#pragma once

#include "plugin/SetPluginTypedValueRequest.h"

// A one-value instance request whose value is a bool.
using SetPluginBoolValueRequest = SetPluginTypedValueRequest<bool>;
