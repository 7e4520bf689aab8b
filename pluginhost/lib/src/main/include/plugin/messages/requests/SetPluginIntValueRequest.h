#pragma once

#include "plugin/messages/requests/SetPluginTypedValueRequest.h"

// A one-value instance request whose value is a int32_t.
using SetPluginIntValueRequest = SetPluginTypedValueRequest<int32_t>;
