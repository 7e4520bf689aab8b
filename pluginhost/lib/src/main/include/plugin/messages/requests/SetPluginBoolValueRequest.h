#pragma once

#include "plugin/messages/requests/SetPluginTypedValueRequest.h"

// A one-value instance request whose value is a bool.
using SetPluginBoolValueRequest = SetPluginTypedValueRequest<bool>;
