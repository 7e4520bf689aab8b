/*
 * Answers the editor requests with false, zero sizes or no action, so these methods send the
 * plug-in no editor opcode. The base class's own idle work runs before effIdle goes out.
 */
#include "vst2/Vst2PluginInstance.h"

// The plug-in's editor is not offered yet; the idle tick still serves effIdle.

bool Vst2PluginInstance::hasEditor()
{
    return false;
}

bool Vst2PluginInstance::supportsEditorDpiScaling()
{
    return false;
}

bool Vst2PluginInstance::getPluginSize(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    return false;
}

bool Vst2PluginInstance::attachEditor()
{
    return false;
}

// Sends no effEditClose, since attachEditor opens nothing; a window that exists is still deleted.
void Vst2PluginInstance::closeEditor()
{
    if (getEditorWindow() != nullptr) {
        deleteEditorWindow();
    }
}

void Vst2PluginInstance::onMainThreadIdle()
{
    PluginInstance::onMainThreadIdle();
    if (needsIdle()) {
        dispatch(effIdle);
    }
}

void Vst2PluginInstance::onEditorIdle()
{
}

bool Vst2PluginInstance::onEditorKeyDown(uint16_t, int16_t, uint16_t)
{
    return false;
}

bool Vst2PluginInstance::onEditorKeyUp(uint16_t, int16_t, uint16_t)
{
    return false;
}

int32_t Vst2PluginInstance::vstModifiers(uint16_t)
{
    return 0;
}
