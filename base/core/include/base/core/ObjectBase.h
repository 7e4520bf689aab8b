#pragma once

namespace base::core {

// The root of the class tree: no data, no virtual operations.
class ObjectBase {
};

} // namespace base::core
