/*
 * Builds a fixed undo history and records, as plain text, what undo changes ask of their target,
 * so that tests can compare whole sequences as strings. Requests to the target land in mCalls,
 * while notifications pass through journal and land in mNotifications. The target also plays the
 * plug-in: saveState and loadState work on one state string, and flags or a refused version make
 * it throw IOException on demand.
 */
#include "support/UndoTestSupport.h"

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
#include "support/StreamTestSupport.h"

namespace undotest {

std::vector<SmartPtr<PluginUndoStateData>> goldenHistoryRecords()
{
    // Records 3 and 5 both name 2 as their previous record, which makes the branch; 1 and 6 name 0
    // and so are roots. Values chain along a path: parameter 7 goes from 0.5 to 1.0 in record 2,
    // and record 5 takes it from 1.0 to 0.125.
    return {
        record(1, 0, complete("STATE-1", {{3, 0.25}, {9, -1.5}})),
        record(2, 1, parameter(7, 0.5, 1.0)),
        record(3, 2, composite({parameter(2, 0.0, 0.75), delta({1, 2, 3}, 4, true)})),
        record(4, 3, delta({9, 8, 7, 6}, 4, false)),
        record(5, 2, complete("S5", {}, composite({parameter(7, 1.0, 0.125), parameter(8, 0.5, 0.0)}))),
        record(6, 0, complete("ROOT2", {{1, 1.0}})),
        record(7, 6, parameter(1, 1.0, 0.0)),
    };
}

std::string recordBytes(PluginUndoStateData const& record)
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes);
    record.write(out);
    // Copied by range and not as a C string, so zero bytes inside a record survive.
    return std::string(bytes.begin(), bytes.end());
}

std::string goldenFile(char const* name)
{
    return base::core::testing::readWholeFile(std::string(UNDO_TEST_DATA_DIR) + "/" + name);
}

namespace {

std::string bytesText(uint8_t const* bytes, uint32_t size)
{
    // Decimal with commas between: bytes 1, 2, 3 give "1,2,3", and size 0 gives an empty text.
    std::string text;
    for (uint32_t i = 0; i < size; ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(bytes[i]);
    }
    return text;
}

std::string valueText(double value)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 1.0 becomes "1", 0.125 stays
    // "0.125". Values that differ only beyond the sixth digit journal alike.
    snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

void RecordingUndoTarget::updateParameterDueToUndoOrRedo(uint32_t parameterId, double value)
{
    mCalls.push_back("parameter " + std::to_string(parameterId) + " " + valueText(value));
}

void RecordingUndoTarget::checkUndoDeltaFormatSupported(int32_t formatVersion)
{
    // Journalled before the version is compared, so a refused check still shows in mCalls.
    mCalls.push_back("check " + std::to_string(formatVersion));
    if (formatVersion == mRefusedFormatVersion) {
        throw base::core::IOException(
            base::core::String(("Plug-in does not support undo delta format version " + std::to_string(formatVersion)).c_str()));
    }
}

void RecordingUndoTarget::askPluginToApplyUndoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion)
{
    mCalls.push_back("undo delta " + bytesText(delta, size) + " v" + std::to_string(formatVersion));
}

void RecordingUndoTarget::askPluginToApplyRedoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion)
{
    mCalls.push_back("redo delta " + bytesText(delta, size) + " v" + std::to_string(formatVersion));
}

void RecordingUndoTarget::saveState(base::core::OutputStream& out)
{
    // Throws before the first byte is written, so a failed save leaves the stream as it was. Saves
    // are not journalled, unlike loads.
    if (mSaveFails) {
        throw base::core::IOException("no state today");
    }
    out.writeBytes(reinterpret_cast<uint8_t const*>(mState.data()), static_cast<uint32_t>(mState.size()));
}

void RecordingUndoTarget::loadState(base::core::InputStream& in)
{
    std::string state;
    uint8_t byte = 0;
    // Takes single bytes until a read does not deliver one, so the state may have any length.
    while (in.readBytes(&byte, 1) == 1) {
        state += static_cast<char>(byte);
    }
    // The attempt is journalled even when it is then refused; mState changes only after that
    // check, so a refused load keeps the old state.
    mCalls.push_back("load " + state);
    if (mLoadFails) {
        throw base::core::IOException("state refused");
    }
    mState = state;
}

void RecordingUndoTarget::setCachedParameterValue(uint32_t id, double value)
{
    mCalls.push_back("cache " + std::to_string(id) + " " + valueText(value));
    mCachedValues[id] = value;
}

bool RecordingUndoTarget::getParameterNameForUndo(uint32_t id, base::core::String& name)
{
    auto found = mParameterNames.find(id);
    if (found == mParameterNames.end()) {
        // An id without an entry leaves name untouched.
        return false;
    }
    name = base::core::String(found->second.c_str());
    return true;
}

void RecordingUndoTarget::suppressCompleteStateFor(int32_t milliseconds)
{
    mCalls.push_back("suppress " + std::to_string(milliseconds));
}

void RecordingUndoTarget::notifyStartedMakingUndoableChange()
{
    journal(new PluginStartedMakingUndoableChangeNotification());
}

void RecordingUndoTarget::notifyMadeUndoableChange(base::core::String const& changeName, uint32_t changeId,
                                                   uint32_t fromChangeId)
{
    journal(new PluginMadeUndoableChangeNotification(changeName, changeId, fromChangeId));
}

void RecordingUndoTarget::notifyCanceledUndoableChange()
{
    journal(new PluginCanceledUndoableChangeNotification());
}

void RecordingUndoTarget::journal(SmartPtr<PluginHostNotification> const& notification)
{
    std::string text = notification->getTypeName();
    // Only a made change carries details: name Gain, id 5, from 2 adds "Gain" in quotes and then
    // 5<2 after the type name.
    if (auto const* made = dynamic_cast<PluginMadeUndoableChangeNotification const*>(notification.get())) {
        text += " \"" + made->getChangeName().getStdString() + "\" " + std::to_string(made->getChangeId()) +
                "<" + std::to_string(made->getFromChangeId());
    }
    mNotifications.push_back(text);
}

} // namespace undotest
