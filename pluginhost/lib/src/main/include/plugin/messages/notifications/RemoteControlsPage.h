#pragma once

#include <cstdint>
#include <vector>

#include "base/core/String.h"

// A named page of remote controls: the plug-in's ids of the parameters on the page's
// controls, in control order.
struct RemoteControlsPage {
    int32_t pageId = 0; // the plug-in's id of the page
    base::core::String pageName;
    base::core::String sectionName;
    std::vector<int32_t> parameterIds;
};
