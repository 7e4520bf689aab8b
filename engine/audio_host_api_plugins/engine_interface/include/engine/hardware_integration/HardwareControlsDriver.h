#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/EngineApi.h"

namespace qel::preferences {
class AudioHostApi;
}

namespace engine::hardware_integration {

// The engine's driver for the hardware controls of the maker's own audio interface.
class ENGINE_API HardwareControlsDriver : public base::core::Object {
public:
    HardwareControlsDriver(qel::preferences::AudioHostApi* hostApi, base::core::String alsaName);
    ~HardwareControlsDriver() override;

    virtual void open();

    base::core::String const& getAlsaName() const { return mAlsaName; }

private:
    qel::preferences::AudioHostApi* mHostApi;
    base::core::String mAlsaName;
};

} // namespace engine::hardware_integration
