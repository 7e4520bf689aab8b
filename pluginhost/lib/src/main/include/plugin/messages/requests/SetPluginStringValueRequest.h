#pragma once

#include "plugin/messages/requests/SetPluginTypedValueRequest.h"

// A one-value instance request whose value is a base::core::String.
using SetPluginStringValueRequest = SetPluginTypedValueRequest<base::core::String>;
